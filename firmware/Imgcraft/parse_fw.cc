#include "Imgcraft/base_imgcraft.h"

namespace vrdl {

bool BaseImgcraft::ParseFW() {
  LoadFW(fw);
  // A buffer held before is dropped for a new, zero-filled one.
  buffer.reset();
  buffer.emplace(CN_PAKET_SIZE);
  load_math_lib();
  GetFWConfiguration();
  GetConfigPattern();
  Update_Config_Value();
  Parse_FW_XML();
  return true;
}

}  // namespace vrdl
