// vrdl recover: the recovery image of a firmware image, as the package asks
// for it. The image is expanded again with the decoder of the package's
// compressor and compared with the input before anything is written, also
// when the package asks for no verification; OUTPUT is written as an OTA
// file is (a temporary file beside it, renamed into place), so that it is
// either the whole image or untouched.
#include "host/recover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/recovery_head.h"
#include "Imgcraft/segment_image.h"
#include "core/console.h"
#include "core/error.h"
#include "core/output_file.h"
#include "core/run_files.h"
#include "host/last_line.h"
#include "host/script_library.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

Bytes read_input_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw Error("input " + path + " does not exist or is not a file", "IOError");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("cannot open input {}: {}", path, std::strerror(errno)), "IOError");
  Bytes data;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw Error(fmt::format("cannot read input {}: {}", path, std::strerror(e)), "IOError");
    }
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  ::close(fd);
  return data;
}

// Whether the package's file table has a row for `name` (FileName, its
// second column). A package without a readable file table holds no file.
bool package_holds(BaseImgcraft& o, const std::string& name) {
  try {
    const std::optional<CellRows> rows = o.ParamParam("FileTable", CellValue(name), 1);
    return rows && !rows->empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The decoder of what the package's compressor writes.
SegmentCodec matching_decoder(const BaseImgcraft& o) {
  const NumassistCodecs& c = o.numassist->codecs();
  if (o.compress_entry.name == "lib_entry1_c") return SegmentCodec("lib_entry1_d", c.lib_entry1_d);
  if (o.compress_entry.name == "zlib_compress") return SegmentCodec("lib_entry0_d", c.lib_entry0_d);
  throw Error("no decoder is known for the compressor " + o.compress_entry.name);
}

int recover(const RecoverRequest& r, Logger& log, RunFiles& run) {
  Bytes input;
  if (!r.from_package) input = read_input_file(r.input);

  BaseImgcraft o(r.package, 0, log);
  o.InitMaker(script_library_file(r.script_lib));
  o.ParseFW();
  o.Prepare_FW_Build();
  if (r.from_package) {
    // A rebuilt file (the system image with its SDFS) before the package's own.
    auto it = o.prebuild_filedata_dict.find(r.input);
    input = it != o.prebuild_filedata_dict.end() ? it->second.data : o.GetFWFile(r.input);
    if (input.empty() && !package_holds(o, r.input))
      throw Error(fmt::format("the package {} holds no file {}", r.package, r.input), "ValueError");
  }
  if (input.empty()) throw Error("input " + r.input + " is empty", "ValueError");
  // A file taken from beside the package is read as the package is: the
  // output may not be it.
  o.register_inputs(run);

  std::optional<Bytes> image = o.build_recover_disk(input);
  if (!image)
    throw Error("the package asks for no recovery image (RECOVERY_IM and FW_COMPRESS need one row each); "
                "nothing written");
  const ByteView compressed = ByteView(*image).subspan(SYS_MIRROR_DATA_HEAD::kSize);
  const Bytes back = decompress_segments(matching_decoder(o), compressed, log, static_cast<std::size_t>(o.crc_unit_size));
  if (back.size() < input.size() || !std::equal(input.begin(), input.end(), back.begin()))
    throw Error("the recovery image does not expand to the input; nothing written");

  write_output(run, "output file", r.output, *image);
  const SYS_MIRROR_DATA_HEAD head = SYS_MIRROR_DATA_HEAD::decode(image->data());
  console_print(fmt::format("recovery image of {} ({} bytes): {} segments of {} bytes, img_size {}, img_chksum 0x{:08X}",
                            r.input, input.size(), get_le32(compressed.data()), get_le32(compressed.data() + 4),
                            head.img_size, head.img_chksum));
  console_print(fmt::format("written to {} ({} bytes)", r.output, image->size()));
  o.close();
  return 0;
}

}  // namespace

int recover_command(const RecoverRequest& request) {
  try {
    // The log first, then the rest: an output that can never be written, or
    // one over another file of the run, is told before the package is read.
    RunFiles run;
    run.add_output("log file", request.log_file);
    run.add_input("package", request.package);
    run.add_input("firmware-script library", script_library_file(request.script_lib));
    if (!request.from_package) run.add_input("input", request.input);
    run.add_output("output file", request.output);
    Logger log(request.log_file, WARNING, DEBUG);
    return recover(request, log, run);
  } catch (const std::exception& e) {
    console_print(failed_run_line(ErrorTable{}, 1, "recover", e.what()));
    return 1;
  }
}

}  // namespace vrdl
