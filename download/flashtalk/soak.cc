// vrdl_protocol_test_pattern: the soak test of download mode. One random
// block is written to device memory and read back a hundred times at slowly
// moving addresses; the source and every read-back are left in a fresh
// folder for the operator to compare.
#include "linkwire/soak.h"

#include <fmt/printf.h>

#include <filesystem>
#include <optional>
#include <random>

#include "core/console.h"
#include "core/error.h"
#include "core/native_library.h"
#include "core/output_file.h"
#include "flashtalk/command_table.h"
#include "flashtalk/runner_support.h"
#include "flashtalk/vrdl_update.h"

namespace vrdl {

using namespace flashtalk_detail;

namespace {

constexpr long long kSoakRateBaud = 3000000;
constexpr std::uint32_t kSoakAddressStep = 4;
constexpr std::uint32_t kSoakWindow = 0x1000;  // the addresses wrap inside this window

// "<folder>/data<i>" for the smallest i that names nothing yet, created.
std::string fresh_data_folder(const std::filesystem::path& output_folder) {
  const std::string stem = (output_folder / "data").string();
  for (long long i = 0;; ++i) {
    const std::string name = fmt::sprintf("%s%d", stem, i);
    std::error_code ec;
    // A dangling link also takes the name.
    if (std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found) continue;
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw Error(fmt::sprintf("cannot look at %s: %s", name, ec.message()), "OSError");
    if (!std::filesystem::create_directory(name, ec) || ec)
      throw Error(fmt::sprintf("cannot create the data folder %s: %s", name, ec.message()), "OSError");
    return name;
  }
}

}  // namespace

void vrdl_protocol_test_pattern_body(Transport& com_device, Logger& log, std::uint32_t start_address,
                                     const std::filesystem::path& output_folder, const std::string& lib_path) {
  SoakRecord& record = new_soak_record();
  SoakLog records(log);
  // The session and its math library come first: without them no cycle
  // could frame a packet, and the wrapper turns their failure into a code.
  Flashtalk vrdl(log);
  vrdl.interface_register(com_device);
  vrdl.load_math_lib(lib_path.empty() ? program_folder().string() : lib_path);
  // A handler that fails says why in its last status text; the record keeps
  // the first cycle's that failed.
  std::string last_hint;
  vrdl.loop_hint = [&last_hint, shown = vrdl.loop_hint](std::string_view hint) {
    last_hint = hint;
    if (shown) shown(hint);
  };

  const std::uint32_t window_start = start_address;
  const std::uint64_t window_end = static_cast<std::uint64_t>(start_address) + kSoakWindow;
  try {
    // A block address that the writes would round down is refused before
    // the operator is asked to reset the device.
    flashtalk_detail::check_command_values(
        ParaList{std::string("mwrite"), static_cast<long long>(start_address), Bytes(4)});
    vrdl.open_device();  // not tested: each handler below reports its own failure
    vrdl.change_baudrate(kSoakRateBaud);

    Bytes block(kSoakBlockSize);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> byte_value(0, 255);
    for (auto& b : block) b = static_cast<std::uint8_t>(byte_value(random));

    const std::string folder = fresh_data_folder(output_folder);
    write_output(*vrdl.run_files, "soak source file", fmt::sprintf("%s/data_source.bin", folder), block);

    std::uint32_t address = start_address;
    for (int i = 0; i < kSoakCycles; ++i) {
      records.record(fmt::sprintf("loop %d", i));
      ++record.cycles;
      std::optional<std::string> failure;  // the cycle's first, as its handler showed it
      const auto attempt = [&](CmdResult (Flashtalk::*handler)(ParaList&), ParaList& para) {
        last_hint.clear();
        if ((vrdl.*handler)(para) || failure) return;
        failure = last_hint.empty() ? std::get<std::string>(para[0]) + " failed" : last_hint;
      };
      ParaList write{std::string("mwrite"), static_cast<long long>(address), block};
      attempt(&Flashtalk::Write_Stub_Memory, write);
      ParaList read{std::string("mread"), static_cast<long long>(address), static_cast<long long>(kSoakBlockSize),
                    fmt::sprintf("%s/%d.bin", folder, i)};
      attempt(&Flashtalk::Read_Stub_Memory, read);
      if (failure) {
        const std::string account = fmt::sprintf("cycle %d: %s", i, *failure);
        records.record(account);
        if (++record.failed == 1) record.first_failure = account;
      }
      address += kSoakAddressStep;
      if (address >= window_end) address = window_start;
    }
  } catch (const std::exception& e) {
    console_print(e.what());
    records.record(e.what());
    record.error = e.what();
  } catch (...) {
    vrdl.release();
    throw;
  }
  vrdl.release();
}

}  // namespace vrdl
