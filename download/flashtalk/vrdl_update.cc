// VRDLUpdate, the runner of a command list on one session, and
// VRDL_Entry_body, the inner side of the host's entry.
#include "flashtalk/vrdl_update.h"

#include <fmt/format.h>

#include <exception>
#include <functional>

#include "core/error.h"
#include "core/native_library.h"
#include "flashtalk/command_table.h"
#include "flashtalk/para.h"
#include "flashtalk/runner_support.h"

namespace vrdl {

using namespace flashtalk_detail;

namespace {

constexpr double kProtocolOpenTimeout = 5;

// Steps inside the guarded block: connect, progress, the lines in order.
int run_list(Flashtalk& vrdl, const VrdlCmdList& cmd_list, const ErrorTable& error_info, bool vrdl_connected) {
  // Refused before the operator is asked to reset the device: a run that
  // cannot download anything must not look like one that started.
  if (cmd_list.empty()) throw Error("the command list is empty: nothing to download", "ValueError");

  if (!vrdl_connected) {
    if (!vrdl.open_device()) return required_code(error_info, "CONNECT TIMEOUT");
    if (!vrdl.wait_protocol_open(LINKWIRE_TYPE_VRDL, kProtocolOpenTimeout))
      return required_code(error_info, "PROTOCOL TIMEOUT");
  } else if (!vrdl.connect(LINKWIRE_TYPE_VRDL)) {
    return required_code(error_info, "PROTOCOL TIMEOUT");
  }

  vrdl.loop_hint("DOWNLOAD START!");
  vrdl.progress_hint(0);
  const std::size_t total = cmd_list.size();
  for (std::size_t done = 0; done < total; ++done) {
    // A whole percent of the lines done: a fixed step of 100 / total would
    // be 0 for lists of more than 100 lines and never move.
    vrdl.progress_hint(static_cast<int>(done * 100 / total));
    const CmdLine& line = cmd_list[done];
    if (line.empty()) throw Error(fmt::format("command line {} is empty", done + 1), "ValueError");
    const std::string name = trimmed_name(line[0]);
    bool ok = false;
    if (auto setting = vrdl.setting_cmd_Dict.find(name); setting != vrdl.setting_cmd_Dict.end()) {
      ok = setting->second(setting_value(line));
    } else {
      ok = static_cast<bool>(vrdl.CMD_Parse(line));
    }
    if (!ok) return required_code(error_info, "OPERATION FAIL");
  }
  vrdl.loop_hint("DOWNLOAD FINISH!");
  return 0;
}

}  // namespace

int VRDLUpdate(Flashtalk& vrdl, const VrdlCmdList& cmd_list, const ErrorTable& error_info, bool vrdl_connected) {
  int code = 1;
  std::exception_ptr escaped;
  vrdl.run_failure.clear();
  vrdl.forget_failure_cause();
  try {
    code = run_list(vrdl, cmd_list, error_info, vrdl_connected);
  } catch (const std::exception& e) {
    vrdl.run_failure = vrdl.failure_with_cause(e.what());
    try {
      vrdl.loop_hint(e.what());
      code = failure_code_for(error_info, e.what());
    } catch (...) {
      escaped = std::current_exception();
    }
  } catch (...) {
    escaped = std::current_exception();  // not an ordinary failure: the caller's
  }

  // Closing steps, on every way out. The link is released also when the
  // progress hook fails; that failure then replaces the result.
  try {
    vrdl.progress_hint(100);
  } catch (...) {
    vrdl.release();
    throw;
  }
  vrdl.release();
  if (escaped) std::rethrow_exception(escaped);
  return code;
}

int VRDL_Entry_body(Transport& port, Logger& log, const VrdlCmdList& cmd_list, const ErrorTable& error_info,
                    const std::string& lib_path, const EntryHooks& hooks, std::string* run_failure) {
  Flashtalk vrdl(log);
  vrdl.interface_register(port);
  vrdl.load_math_lib(lib_path.empty() ? program_folder().string() : lib_path);
  if (hooks.progress_hint) vrdl.progress_hint = hooks.progress_hint;
  if (hooks.loop_hint) vrdl.loop_hint = hooks.loop_hint;
  if (hooks.run_files) vrdl.run_files = hooks.run_files;
  // The device is reset by the operator and starts the connection itself.
  const int code = VRDLUpdate(vrdl, cmd_list, error_info, false);
  if (run_failure) *run_failure = vrdl.run_failure;
  return code;
}

}  // namespace vrdl
