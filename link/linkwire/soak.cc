#include "linkwire/soak.h"

#include <functional>
#include <exception>
#include <random>

#include <fmt/printf.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/native_library.h"
#include "linkwire/linkwire.h"

namespace vrdl {

namespace {

thread_local SoakRecord t_soak_record;

// Runs `body`; an ordinary error ends it and goes to `on_error`. The link is
// released in every case, also while an error of another kind (an exit
// request) passes on to the caller.
void guarded(Linkwire& link, const std::function<void()>& body,
             const std::function<void(const std::exception&)>& on_error) {
  try {
    body();
  } catch (const std::exception& e) {
    on_error(e);
  } catch (...) {
    link.release();
    throw;
  }
  link.release();
}

}  // namespace

SoakLog::SoakLog(const Logger& log) {
  if (!log.file_path().empty()) file_ = std::make_unique<Logger>(log.file_path(), CRITICAL + 10, INFO);
}

void SoakLog::record(std::string_view text) {
  if (file_) file_->info(text);
}

const SoakRecord& last_soak_record() { return t_soak_record; }

SoakRecord& new_soak_record() {
  t_soak_record = SoakRecord{};
  return t_soak_record;
}

void linkwire_test_pattern_body(Transport& com, Logger& log, int cycles, const std::string& lib_path) {
  SoakRecord& record = new_soak_record();
  SoakLog records(log);
  // Each console line of the soak is also its record.
  const auto tell = [&records](const std::string& line) {
    console_print(line);
    records.record(line);
  };
  tell("script start:");
  Linkwire link(log);
  link.interface_register(com);
  // Every packet needs the CRCs of the math library; without it not one
  // cycle could frame a response, so it is loaded before the cycles.
  link.load_math_lib(lib_path.empty() ? program_folder().string() : lib_path);
  link.registerd_protocol[LINKWIRE_TYPE_VRDL] = false;

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> reboot_delay(kLinkTestRebootMinMs, kLinkTestRebootMaxMs);
  std::exception_ptr failure;
  guarded(
      link,
      [&] {
        for (int cycle = 0; cycle < cycles; ++cycle) {
          const int delay = reboot_delay(random);
          // Every connect starts at the default rate, whatever rate the
          // previous cycle left.
          link.baudrate = LINKWIRE_DEFAULT_BAUDRATE;
          ++record.cycles;
          link.open_device();
          if (!link.usp_connection) {
            ++record.failed;
            records.record(fmt::sprintf("cycle %d: did not connect", cycle));
            continue;
          }
          tell("Test start:");
          for (long long rate : kLinkTestRates) {
            link.set_payload_size(kLinkTestPayloadSize);
            link.change_baudrate(rate);
            for (int i = 0; i < kLinkTestInquiries; ++i) link.inquiry_status();
          }
          tell(fmt::sprintf("reboot device in %d(ms)", delay));
          link.reboot(delay);
        }
      },
      [&](const std::exception& e) {
        tell(e.what());
        record.error = e.what();
        failure = std::current_exception();
      });
  // The cycles did not all run: the caller (com_wrapper) turns the error
  // into its failure code, so a broken run is never reported as a success.
  if (failure) std::rethrow_exception(failure);
}

void linkwire_exit_test_body(Transport& com, Logger& log) {
  log.debug("start:");
  Linkwire link(log);
  guarded(
      link,
      [&] {
        link.interface_register(com);
        clock().sleep_for(seconds(kLinkExitTestWait));
      },
      [&](const std::exception& e) { log.debug(e.what()); });
}

}  // namespace vrdl
