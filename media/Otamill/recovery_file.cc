#include "Otamill/recovery_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "Imgcraft/base_imgcraft.h"
#include "Imgcraft/recovery_head.h"
#include "Imgcraft/segment_image.h"
#include "core/error.h"
#include "core/output_file.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

Bytes read_input_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw Error("input " + path + " does not exist or is not a file", "IOError");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("cannot open input {}: {}", path, std::strerror(errno)), "IOError");
  // The image's lengths are 32-bit: a larger input is refused before a byte
  // of it is read or held.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxImageLength) {
    ::close(fd);
    throw Error(fmt::format("input {} ({} bytes) is beyond the recovery image's 32-bit lengths ({} bytes at most)",
                            path, st.st_size, kMaxImageLength),
                "ValueError");
  }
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
    if (data.size() + static_cast<std::size_t>(n) > kMaxImageLength) {
      ::close(fd);
      throw Error(fmt::format("input {} grew beyond the recovery image's 32-bit lengths while read", path),
                  "ValueError");
    }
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

}  // namespace

RecoveryFileSummary build_recovery_file(const RecoveryFileRequest& r, Logger& log, RunFiles& run) {
  Bytes input;
  if (!r.from_package) input = read_input_file(r.input);

  BaseImgcraft o(r.package, 0, log);
  o.InitMaker(r.script_lib);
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

  std::optional<Bytes> image;
  try {
    image = o.build_recover_disk(input);
  } catch (const Error& e) {
    // The compressor's code alone does not tell the operator what is wrong.
    if (std::string_view(e.what()).rfind("compress failed", 0) != 0) throw;
    throw Error(fmt::format("{}: the input does not compress: a segment outgrows its unit of {} bytes", e.what(),
                            o.checked_compress_unit()),
                e.kind());
  }
  if (!image)
    throw Error("the package asks for no recovery image (RECOVERY_IM and FW_COMPRESS need one row each); "
                "nothing written");
  if (!o.compress_decoder) throw Error("no decoder is known for the compressor " + o.compress_entry.name);
  const ByteView compressed = ByteView(*image).subspan(SYS_MIRROR_DATA_HEAD::kSize);
  const Bytes back = decompress_segments(o.compress_decoder, compressed, log, static_cast<std::size_t>(o.crc_unit_size));
  if (back.size() < input.size() || !std::equal(input.begin(), input.end(), back.begin()))
    throw Error("the recovery image does not expand to the input; nothing written");

  write_output(run, "output file", r.output, *image);
  const SYS_MIRROR_DATA_HEAD head = SYS_MIRROR_DATA_HEAD::decode(image->data());
  RecoveryFileSummary s;
  s.input_size = input.size();
  s.segments = get_le32(compressed.data());
  s.unit = get_le32(compressed.data() + 4);
  s.img_size = head.img_size;
  s.img_chksum = head.img_chksum;
  s.file_size = image->size();
  o.close();
  return s;
}

}  // namespace vrdl
