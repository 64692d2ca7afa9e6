// ClassCardProduction: writes an upgrade card. It prepares the package and
// builds the OTA image as the OTA builder does (whether or not the package
// allows OTA output), then, through the card writer library that the host
// names, opens the card, formats it as one FAT32 volume with an empty root
// directory and puts the OTA image raw into the volume's reserved area from
// sector 128. Every message of a card job goes to the host through the card
// writer library; every failure of the job is reported through EXCEPT and
// ends it, and the library's end-of-job call receives the job's final code.
//
// One object serves one card job in one thread: construct, PreparseFW,
// OpenDisk, BuildOTAImage, BuildDisk, WriteOTAFile, CloseDisk, exit
// (WriteCardFW runs them). Nothing is written to the card before the OTA
// image is known to fit its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Diskpress/card_writer.h"
#include "Otamill/firmware_convert.h"
#include "core/bytes.h"
#include "logger/logger.h"

namespace vrdl {

class ClassCardProduction : public FirmwareConvert {
 public:
  // Message levels of the card job's messages (the shared values).
  static constexpr int MSG_MSGBOX = vrdl::MSG_MSGBOX;
  static constexpr int MSG_LOG = vrdl::MSG_LOG;
  static constexpr int MSG_STATUS = vrdl::MSG_STATUS;
  static constexpr int MSG_ERROR = vrdl::MSG_ERROR;
  static constexpr int MSG_PROGRESS = vrdl::MSG_PROGRESS;

  // `maker`: path of the card writer library (loaded by OpenDisk); `dbg_fw`
  // and `log` as for FirmwareConvert. `log` must outlive the object.
  ClassCardProduction(std::string maker, std::string dbg_fw, Logger& log);

  // Loads the card writer library when `maker` names an existing file (else
  // none is loaded and the first message fails), shows "Opening disk" and
  // opens the card. Returns its capacity in sectors; 0 or less:
  // EXCEPT(-19, "Failed to open the disk"). A file that does not load
  // throws Error (kind "OSError") "Card writer library %s cannot be loaded:
  // <the loader's reason>", not through EXCEPT.
  virtual int OpenDisk();
  // Builds the OTA image with BuildOTA and keeps it for WriteOTAFile. A
  // failed build: EXCEPT(-114, its text); an empty image: EXCEPT(-114,
  // "OTA_INVALID"); an image longer than the space from sector kxb_offset
  // to the first FAT: EXCEPT(-117, "OTA_TOO_BIG"), before the image is built
  // when the members' listed lengths tell it (ota_length_at_least), with an
  // error record of both sizes. Writes nothing.
  virtual void BuildOTAImage();
  // Writes the boot record, both FATs and the empty root directory. Every
  // failure, a short write included, is reported again as EXCEPT(-116, its
  // text) and raised.
  virtual void BuildDisk();
  // Writes the OTA image (built by BuildOTAImage, built now when it was not)
  // from sector kxb_offset and shows "Writing file", 50 %. A short write:
  // EXCEPT(-115, "WRITE_OTA_FAILED") after that message.
  virtual void WriteOTAFile();
  // Closes the card and shows "Close disk", 100 %; returns err_code. A
  // failed close: EXCEPT(-118, "CLOSE_DISK_FAILED") after that message.
  virtual int CloseDisk();
  // Closes the firmware object, then makes the library's end-of-job call
  // with err_code when a library was loaded. Only the first call does either.
  virtual void exit();

  // Status (when not empty) and progress (when above 0) to the host.
  // Throws Error("Card writer library %s not found") when there is something
  // to send and no library is loaded.
  virtual void SHOW(const std::string& status, int progress = 0);
  // Records `ret` in err_code and logs the text. An empty `error` returns
  // `ret`; otherwise the text is shown (when a library is loaded) and thrown
  // as Error(error).
  virtual int EXCEPT(int ret, const std::string& error);
  // The firmware object's own reports reach the card's EXCEPT; `show` is
  // not used.
  int EXCEPT(int ret, bool show, const std::string& error) override;
  using FirmwareConvert::SHOW;

  // The loaded card writer library, or null (before OpenDisk, when it found
  // no library, after exit).
  const CardWriterLibrary* library() const;

  // ---- Attributes
  // The card writer library: its path, then the loaded library, or none.
  std::variant<std::monostate, std::string, std::shared_ptr<const CardWriterLibrary>> maker;
  int err_code = 0;
  int diskCap = 0;
  int kxb_offset = 128;
  int reserve = 61440;
  // The OTA image between BuildOTAImage and the end of the job.
  std::optional<Bytes> ota_image;

 private:
  const CardWriterLibrary& loaded_library() const;
  std::string maker_path_;  // the path given, for messages once `maker` holds none
  bool exited_ = false;
};

// The job's reason when the card writer library opens no disk; the library
// says why on its own diagnostics.
inline constexpr const char* kDiskOpenFailure = "Failed to open the disk";

// Makes the card object of one job; the tests put a card with a stub image
// in the place of the real one.
using CardFactory =
    std::function<std::unique_ptr<ClassCardProduction>(const std::string& maker, const std::string& fw, Logger& log)>;

// The host's entry: one card job on the package `fw` with the firmware-script
// library `script` and the card writer library `maker`; `disk` is not used
// (the card writer library knows its card). Returns 0 when the card was
// written and the job's code is 0, -1 when any step failed; nothing is
// raised. Logs to the console and, when `log_file` is named, to that file
// (appended to). A failed job's reason (the text of what ended it) goes to
// `failure_reason` when given.
int WriteCardFW(const std::string& script, const std::string& maker, const std::string& disk,
                const std::string& fw, const std::string& log_file = "", std::string* failure_reason = nullptr);
int WriteCardFW(const std::string& script, const std::string& maker, const std::string& disk,
                const std::string& fw, const CardFactory& make_card, const std::string& log_file = "",
                std::string* failure_reason = nullptr);

}  // namespace vrdl
