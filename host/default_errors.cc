/*
 * Builds one error table on the first call and hands out a reference to that same table
 * afterwards. Code 1 has no entry, so failed_run_line falls back to the failure's own reason for
 * it.
 */
#include "host/default_errors.h"

namespace vrdl {

const ErrorTable& default_error_table() {
  static const ErrorTable table{
      {"OPERATION FAIL", 2},
      {"CONNECT TIMEOUT", 3},
      {"PROTOCOL TIMEOUT", 4},
      {"BLUETOOTH CONNECT FAIL", 5},
      {"COM PORT OCCUPIED", 6},
      {"COM PORT DISCONNECT", 7},
      {"NO USB DEVICE", 8},
      {"USB PORT OPEN FAIL", 9},
      {"FW INCOMPATIBLE", 10},
      {"FW TOO BIG", 11},
      {"FW CHECK FAIL", 12},
      {"NO_FLASH_ID_MATCHED", 13},
      {"NO_FLASH_ATTATCHED", 14},
      {"NOT support OTA", 15},
      {"NO valid upgrade command.", 16},
      {"DEVICE DISCONNECT", 17},
      {"NO USB DEVICE CONNECTED", 18},
      {"DLL OPEN FALID", 19},
  };
  return table;
}

}  // namespace vrdl
