#include "Imgcraft/base_imgcraft.h"

namespace vrdl {

bool BaseImgcraft::Prepare_FW_Build() {
  // Until the four identity steps are through, the key may be partial.
  identity_read_ = false;
  Get_Rom_Version();
  Get_Package_Id();
  Get_Chipid();
  Get_Version_String();
  identity_read_ = true;
  Update_FWData();
  return true;
}

}  // namespace vrdl
