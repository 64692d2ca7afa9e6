#include "wrapsmith/com_wrapper.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "busdeck/usb_device.h"
#include "core/error.h"
#include "logger/logger.h"

namespace vrdl {

namespace fs = std::filesystem;

std::unique_ptr<Transport> make_transport(const TransportRequest& request, Logger& log) {
  if (request.kind == TransportKind::kUsb) {
    return std::make_unique<USBDevice>(std::get<std::string>(request.port), log, request.usb_dll);
  }
  return std::make_unique<SerialCom>(request.port, log);
}

TransportRequest route_port(ComPort port, const fs::path& tool_folder) {
  TransportRequest req;
  if (auto* text = std::get_if<std::string>(&port)) {
    bool digits = !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
    long long n = 0;
    if (digits) {
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
      // A number too long for a port number stays text; opening it fails.
      if (ec == std::errc() && end == text->data() + text->size()) port = n;
    } else if (usb_device_name_match(*text)) {
      req.kind = TransportKind::kUsb;
      req.usb_dll = usb_library_in(tool_folder);
    }
  }
  req.port = std::move(port);
  return req;
}

fs::path tool_folder_for(const std::optional<std::string>& first_further_arg) {
  if (first_further_arg && !first_further_arg->empty()) {
    std::error_code ec;
    fs::path p(*first_further_arg);
    if (fs::is_regular_file(p, ec)) return fs::absolute(p).parent_path();
  }
  return fs::current_path();
}

std::string prepare_log_file(const std::string& log_file, const fs::path& tool_folder) {
  if (log_file.empty()) return log_file;
  fs::path path = tool_folder / log_file;  // an absolute name replaces the folder
  fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    if (!fs::create_directory(folder, ec) && ec) {
      throw Error(fmt::format("Cannot create the log folder {}: {}", folder.string(), ec.message()), "OSError");
    }
  }
  return path.string();
}

namespace wrapsmith_detail {

namespace {

void warn(Logger& log, const std::exception& e) { log.warning(fmt::sprintf("%s(%s)", error_kind(e), e.what())); }

// The code for `text`, with this call's reason: the text, and the
// transport's own words after it when it gave them.
EntryResult failed(const ErrorTable& error_info, const std::string& text, const std::string& reason = "") {
  return {error_info.failure_code(text), reason.empty() ? text : text + ": " + reason};
}

}  // namespace

EntryResult run_wrapped(const ComPort& port, const std::string& log_file,
                        const std::optional<std::string>& tool_candidate, const ErrorTable& error_info,
                        const TransportFactory& factory,
                        const std::function<EntryResult(Transport&, Logger&)>& body) {
  fs::path tool_folder;
  std::unique_ptr<Logger> log;
  try {
    tool_folder = tool_folder_for(tool_candidate);
    log = std::make_unique<Logger>(prepare_log_file(log_file, tool_folder));
  } catch (const std::exception& e) {
    return failed(error_info, e.what());
  }

  // Declared after the logger: the transport logs to it until it goes away.
  std::unique_ptr<Transport> com;
  EntryResult result{1, {}};
  try {
    com = factory(route_port(port, tool_folder), *log);
    OpenResult opened = com->open_port();
    if (!opened.ok) {
      result = failed(error_info, opened.error, opened.reason);
    } else {
      com->start();
      result = body(*com, *log);
      if (result.code == 0) result.reason.clear();
    }
  } catch (const std::exception& e) {
    warn(*log, e);
    result = failed(error_info, e.what());
  } catch (...) {
    // Not an ordinary failure: it passes on, after the transport has exited.
    if (com) {
      try {
        com->exit();
      } catch (const std::exception& e) {
        warn(*log, e);
      }
    }
    throw;
  }
  if (com) {
    // A failing exit is logged; it does not replace the call's result.
    try {
      com->exit();
    } catch (const std::exception& e) {
      warn(*log, e);
    }
  }
  return result;
}

}  // namespace wrapsmith_detail

}  // namespace vrdl
