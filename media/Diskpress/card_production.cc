#include "Diskpress/card_production.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "Diskpress/card_layout.h"
#include "Diskpress/st_dbr.h"
#include "Diskpress/zero_fill.h"
#include "core/error.h"

namespace vrdl {

namespace {

constexpr std::size_t kSector = 512;

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

ClassCardProduction::ClassCardProduction(std::string maker_path, std::string dbg_fw, Logger& log)
    : FirmwareConvert(std::move(dbg_fw), log), maker(maker_path), maker_path_(std::move(maker_path)) {}

const CardWriterLibrary* ClassCardProduction::library() const {
  auto* lib = std::get_if<std::shared_ptr<const CardWriterLibrary>>(&maker);
  return lib ? lib->get() : nullptr;
}

const CardWriterLibrary& ClassCardProduction::loaded_library() const {
  const CardWriterLibrary* lib = library();
  if (!lib) throw Error(fmt::sprintf("Card writer library %s not found", maker_path_), "OSError");
  return *lib;
}

int ClassCardProduction::OpenDisk() {
  if (auto* path = std::get_if<std::string>(&maker)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*path, ec)) {
      try {
        maker = load_card_writer_library(*path);
      } catch (const std::exception& e) {
        // The file is there: the loader's reason says what is wrong with it.
        maker = std::monostate{};
        throw Error(fmt::sprintf("Card writer library %s cannot be loaded: %s", maker_path_, e.what()),
                    "OSError");
      }
    } else {
      maker = std::monostate{};
    }
  }
  LOG.debug("[ ------Open disk------ ]");
  SHOW("Opening disk", 0);
  int cap = loaded_library().Py_OpenDisk();
  LOG.debug(fmt::sprintf("Disk Capacity: %d sectors", cap));
  if (cap <= 0) EXCEPT(-19, kDiskOpenFailure);
  diskCap = cap;
  return cap;
}

void ClassCardProduction::BuildOTAImage() {
  // The image must end before the first FAT, or writing it would overwrite
  // the FAT written just before. It is built whole in memory, so one that
  // cannot fit is refused by the lengths its members are listed with first.
  const std::size_t room = static_cast<std::size_t>(std::max(reserve - kxb_offset, 0)) * kSector;
  if (const auto least = ota_length_at_least(); least && *least > room) {
    LOG.error(fmt::format("The OTA image takes at least {} bytes; the card holds {} bytes for it", *least, room));
    EXCEPT(-117, "OTA_TOO_BIG");
  }
  Bytes image;
  try {
    image = BuildOTA();
  } catch (const std::exception& e) {
    // A failed build must not leave the job's code at 0.
    std::string text = e.what();
    EXCEPT(-114, text.empty() ? "OTA_INVALID" : text);
  }
  if (image.empty()) EXCEPT(-114, "OTA_INVALID");
  if (image.size() > room) EXCEPT(-117, "OTA_TOO_BIG");
  ota_image = std::move(image);
}

void ClassCardProduction::BuildDisk() {
  try {
    const CardWriterLibrary& lib = loaded_library();
    const int usable = diskCap - reserve;
    LOG.debug(fmt::sprintf("real disk cap = %d", usable));
    std::optional<int> spc = sectors_per_cluster(usable);
    if (!spc) {
      if (usable < kMinUsableSectors) EXCEPT(-66, "diskCap is < 64M");
      EXCEPT(-67, "diskCap is >32 G");
    }
    LOG.debug(fmt::sprintf("sec_per_clust= %d ", spc.value()));
    const int fat_size = fat_sectors(usable, *spc);
    LOG.debug(fmt::sprintf("fat size = %d sec", fat_size));
    LOG.debug(fmt::sprintf("reserve size = %d sec", reserve));

    FileBuffer& work = file_buffer("BuildDisk");
    lib.Py_DiskRead(0, 1, work.data());  // what the card held is not used

    ST_DBR dbr = make_dbr(static_cast<std::uint8_t>(*spc), static_cast<std::uint32_t>(usable),
                          static_cast<std::uint32_t>(fat_size));
    ST_DBR::Image record = dbr.encode();
    // Cleared in full; most of it is zero already (never written, or beyond
    // the last file read into it), and only the rest is written.
    zero_fill(work);
    std::copy(record.begin(), record.end(), work.begin());
    int written = lib.Py_DiskWrite(0, 1, work.data());
    LOG.debug(fmt::sprintf("DBR offset: %d sec, size :%d sec", 0, 1));
    if (written != 1) EXCEPT(-112, "WRITE_MBREC_FAILED");

    {
      Bytes fat = fat_image(fat_size);
      written = lib.Py_DiskWrite(reserve, fat_size, fat.data());
      LOG.debug(fmt::sprintf("FAT1 offset: %d sec, size :%d sec", reserve, fat_size));
      if (written != fat_size) EXCEPT(-113, "WRITE_FAT_FAILED");
      written = lib.Py_DiskWrite(reserve + fat_size, fat_size, fat.data());
      LOG.debug(fmt::sprintf("FAT2 offset: %d sec, size :%d sec", reserve + fat_size, fat_size));
      if (written != fat_size) EXCEPT(-113, "WRITE_FAT_FAILED");
    }

    // Cleared in full again: since the clear above only the boot record
    // was copied in (the library reads the buffer, never writes it).
    std::fill(work.begin(), work.begin() + record.size(), 0);
    written = lib.Py_DiskWrite(reserve + 2 * fat_size, kRootSectors, work.data());
    LOG.debug(fmt::sprintf("rootdir offset: %d sec, size :%d sec", reserve + 2 * fat_size, kRootSectors));
    if (written != kRootSectors) EXCEPT(-113, "WRITE_FAT_FAILED");
  } catch (const std::exception& e) {
    // An empty text would make EXCEPT return, and the job would go on
    // writing on a card that is not formatted.
    std::string text = e.what();
    EXCEPT(-116, text.empty() ? "BuildDisk failed" : text);
  } catch (...) {
    EXCEPT(-116, "BuildDisk failed");
  }
}

void ClassCardProduction::WriteOTAFile() {
  if (!ota_image) BuildOTAImage();
  Bytes& image = ota_image.value();
  const int sectors = static_cast<int>((image.size() + kSector - 1) / kSector);
  // The library writes whole sectors; a last part sector is padded so that
  // it never reads past the image.
  image.resize(static_cast<std::size_t>(sectors) * kSector, 0);
  int written = loaded_library().Py_DiskWrite(kxb_offset, sectors, image.data());
  SHOW("Writing file", 50);
  LOG.debug(fmt::sprintf("Write OTA file: %d sec", sectors));
  if (written != sectors) EXCEPT(-115, "WRITE_OTA_FAILED");
}

int ClassCardProduction::CloseDisk() {
  int result = loaded_library().Py_CloseDisk();
  SHOW("Close disk", 100);
  if (result < 0) EXCEPT(-118, "CLOSE_DISK_FAILED");
  return err_code;
}

void ClassCardProduction::exit() {
  if (exited_) return;
  exited_ = true;
  ota_image.reset();
  // The end-of-job call is made even when releasing the package fails: it
  // is the library's only notice that the job is over.
  std::exception_ptr failure;
  try {
    close();
  } catch (...) {
    failure = std::current_exception();
    if (err_code == 0) err_code = -1;
  }
  if (const CardWriterLibrary* lib = library()) {
    lib->Py_PyThreadExit(err_code);
    maker = std::monostate{};
  }
  if (failure) std::rethrow_exception(failure);
}

void ClassCardProduction::SHOW(const std::string& status, int progress) {
  if (!status.empty()) {
    LOG.debug(fmt::sprintf("%s(%d)\n", status, progress));
    loaded_library().Py_ShowMessage(MSG_STATUS, 0, status.c_str(), static_cast<int>(status.size()));
  }
  if (progress > 0) loaded_library().Py_ShowMessage(MSG_PROGRESS, progress, nullptr, 0);
}

int ClassCardProduction::EXCEPT(int ret, const std::string& error) {
  err_code = ret;
  LOG.error(fmt::sprintf("EXCEPT: %s, %d\n", error, error.size()));
  if (error.empty()) return ret;
  if (const CardWriterLibrary* lib = library())
    lib->Py_ShowMessage(MSG_ERROR, 0, error.c_str(), static_cast<int>(error.size()));
  throw Error(error);
}

int ClassCardProduction::EXCEPT(int ret, bool, const std::string& error) { return EXCEPT(ret, error); }

int WriteCardFW(const std::string& script, const std::string& maker, const std::string& disk,
                const std::string& fw, const std::string& log_file, std::string* failure_reason) {
  return WriteCardFW(
      script, maker, disk, fw,
      [](const std::string& m, const std::string& f, Logger& log) {
        return std::make_unique<ClassCardProduction>(m, f, log);
      },
      log_file, failure_reason);
}

int WriteCardFW(const std::string& script, const std::string& maker, const std::string&, const std::string& fw,
                const CardFactory& make_card, const std::string& log_file, std::string* failure_reason) {
  std::unique_ptr<Logger> own_log;
  try {
    own_log = std::make_unique<Logger>(log_file);
  } catch (const std::exception& e) {
    if (failure_reason) *failure_reason = e.what();
    Logger().error(fmt::sprintf("Write fail: %s", e.what()));
    return -1;
  }
  Logger& log = *own_log;
  log.debug("start");
  std::unique_ptr<ClassCardProduction> card;
  try {
    card = make_card(maker, fw, log);
    card->PreparseFW(script);
    card->OpenDisk();
    card->BuildOTAImage();
    card->BuildDisk();
    card->WriteOTAFile();
    card->CloseDisk();
    card->exit();
    // A report with an empty text sets the code without ending the job.
    return card->err_code == 0 ? 0 : -1;
  } catch (...) {
    const std::string reason = failure_text(std::current_exception());
    if (failure_reason) *failure_reason = reason;
    log.error(fmt::sprintf("Write fail: %s", reason));
    if (card) {
      // The end-of-job call must not learn of a failed job as a good one.
      if (card->err_code == 0 && card->library()) card->err_code = -1;
      try {
        card->exit();
      } catch (...) {
        log.error(fmt::sprintf("Write fail: %s", failure_text(std::current_exception())));
      }
    }
    return -1;
  }
}

}  // namespace vrdl
