// The composite commands vrdl_switch, renew_flash_id and verify_fw. Their
// procedures (stub loading and reconnection, flash ID table matching,
// firmware check of the written regions) are not part of this build yet:
// each refuses with an error that names it, so that a script using one fails
// clearly instead of appearing to succeed.
#include <fmt/format.h>

#include "core/error.h"
#include "flashtalk/flashtalk.h"

namespace vrdl {

namespace {

[[noreturn]] void not_built(const char* name) {
  throw Error(fmt::format("composite command {} is not available in this build", name));
}

}  // namespace

CmdResult Flashtalk::VRDL_Switch(const CmdLine&) { not_built("vrdl_switch"); }

CmdResult Flashtalk::Update_ID_Table(const CmdLine&) { not_built("renew_flash_id"); }

CmdResult Flashtalk::Verify_FW(const CmdLine&) { not_built("verify_fw"); }

}  // namespace vrdl
