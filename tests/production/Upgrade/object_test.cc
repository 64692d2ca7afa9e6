// Production's construction and close, progress to the host, and the backup
// and restore of the upgrade settings.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/error.h"
#include "production_fixture.h"

namespace vrdl::upgradetest {
namespace {

// Percentages that reach the library's sink, with their device index.
class ProgressSink {
 public:
  // The static callback finds its object through the user pointer, so the destructor has to
  // unregister it before the members go away.
  ProgressSink() { packkit::tomewell().set_sink(nullptr, &ProgressSink::on_progress, this); }
  ~ProgressSink() { packkit::tomewell().set_sink(nullptr, nullptr, nullptr); }
  // Returns a copy made under the lock, so a callback arriving on another thread cannot change the
  // list while a test compares it.
  std::vector<std::pair<int, int>> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  static void on_progress(void* user, int device_index, int percent) {
    auto* self = static_cast<ProgressSink*>(user);
    std::lock_guard<std::mutex> l(self->mu_);
    self->seen_.emplace_back(device_index, percent);
  }
  std::mutex mu_;
  std::vector<std::pair<int, int>> seen_;
};

// This test makes no package for the path it passes, so construction has to work without opening
// one.
TEST_F(ProductionTest, ConstructorSetsTheUpgradeAttributes) {
  Production p((dir_ / "none.pkg").string(), 3, *log_);
  EXPECT_TRUE(p.product_mode);
  EXPECT_EQ(p.com_op, nullptr);
  EXPECT_EQ(p.vrdl, nullptr);
  EXPECT_TRUE(p.vrdl_switch_support);
  EXPECT_FALSE(p.vrdl_qmx_mode);
  EXPECT_TRUE(p.vrdl_cmd_list.empty());
  EXPECT_FALSE(p.vrdls_data || p.id_table || p.tone_fs_data);
  EXPECT_FALSE(p.show_process_running);
  EXPECT_TRUE(p.terminate_show_process);
  EXPECT_FALSE(p.already_erase_storage);
  EXPECT_TRUE(p.erased_storage_id_set.empty());
  EXPECT_TRUE(p.backup_data_dict.empty());
  EXPECT_EQ(p.backup_data_cfg_dict,
            (std::set<std::string>{"upgrade_baudrate", "sdk_baudrate", "chipid_key", "rely_ic_type",
                                   "rely_rom_version", "config_pattern_dict", "vrdl_cmd_list", "vrdls_data",
                                   "id_table", "tone_fs_data"}));
  // Only the command names are compared; the operations behind them are left out.
  std::set<std::string> commands;
  for (const auto& [name, op] : p.upgrade_cmd_dict) commands.insert(name);
  EXPECT_EQ(commands,
            (std::set<std::string>{"vrdl_switch", "renew_flash_id", "sinit", "swrite", "clear_history"}));
  EXPECT_EQ(p.device_index, 3);
  EXPECT_FALSE(p.fw_op_lib);
}

TEST_F(ProductionTest, CloseReleasesThePackageUnlessInLoaderMode) {
  const fs::path pkg = package("sinit\n");
  {
    auto p = parsed(pkg);
    p->close();
    EXPECT_FALSE(p->sql_conn);
    EXPECT_FALSE(p->buffer);
    p->close();  // a second close does nothing
  }
  {
    auto p = parsed(pkg);
    // In this mode close() must keep both the connection and the buffer, so the parse below can
    // still read its table.
    p->vrdl_qmx_mode = true;
    p->close();
    EXPECT_TRUE(p->sql_conn) << "the loader's run still needs the package";
    EXPECT_TRUE(p->buffer);
    // The table from the open package still answers.
    p->VrdlScriptParse("PRODUCT_CONFIG");
    EXPECT_EQ(words_of(p->vrdl_cmd_list), (std::vector<Words>{{"sinit", "0"}}));
  }
  // Destroying the object in loader mode still releases the package once.
  EXPECT_EQ(count_if_lines(log_text(), "Take time"), 2);
}

TEST_F(ProductionTest, ProgressReachesTheHostOnlyWithTheLibrary) {
  ProgressSink sink;
  Production p(package("sinit\n").string(), 4, *log_);
  // This hint is dropped, not kept for later: 10 is missing from the list checked at the end.
  p.progress_hint(10);  // no library yet: nothing, silently
  EXPECT_TRUE(sink.seen().empty());
  p.InitMaker(packkit::tomewell_path());
  // Repeated and falling values are passed on as they come, with no filtering or sorting, each
  // with the device index 4 from the constructor.
  for (int percent : {0, 50, 50, 30, 100}) p.progress_hint(percent);
  EXPECT_EQ(sink.seen(), (std::vector<std::pair<int, int>>{{4, 0}, {4, 50}, {4, 50}, {4, 30}, {4, 100}}));
}

// ---- Backup and restore

class BackupTest : public ProductionTest {
 protected:
  // Every test gets a new object with an empty backup table and device index 0. Backup and restore
  // work on its members alone, so no package is made.
  BackupTest() : p_((dir_ / "none.pkg").string(), 0, *log_) {}
  Production p_;
};

// With nothing saved and nothing given, a restore still returns true and leaves the current value
// alone.
TEST_F(BackupTest, RestoreWithoutBackupOrTableSetsNothing) {
  p_.sdk_baudrate = 115200;
  EXPECT_TRUE(p_.RestoreAllUpgradeData());
  EXPECT_EQ(p_.sdk_baudrate, 115200);
  EXPECT_TRUE(p_.backup_data_dict.empty());
}

TEST_F(BackupTest, AGivenTableSetsItsSettingsAndKeepsOtherNames) {
  // baud is not one of the upgrade settings, so no member takes it, but it stays in the backup
  // table. The size of 2 shows that a restore adds just the given names and not the full set of
  // settings. The numbers are long long because that is the type the table holds them in.
  EXPECT_TRUE(p_.RestoreAllUpgradeData(UpgradeDataDict{{"sdk_baudrate", 115200LL}, {"baud", 9600LL}}));
  EXPECT_EQ(p_.sdk_baudrate, 115200);
  EXPECT_TRUE(p_.backup_data_dict.contains("baud"));
  EXPECT_EQ(p_.backup_data_dict.size(), 2u);
}

TEST_F(BackupTest, GivenValuesWinAndSavedOnesFillTheRest) {
  p_.sdk_baudrate = 2000000;
  p_.rely_ic_type = 7;
  p_.BackupAllUpgradeData();
  p_.sdk_baudrate = 1;
  p_.rely_ic_type.reset();
  // Three values compete for sdk_baudrate: 2000000 saved, 1 current and 460800 given, and the
  // given one wins. rely_ic_type is not given, so the saved 7 replaces the value that was reset.
  p_.RestoreAllUpgradeData(UpgradeDataDict{{"sdk_baudrate", 460800LL}});
  EXPECT_EQ(p_.sdk_baudrate, 460800);
  EXPECT_EQ(p_.rely_ic_type, 7);
}

TEST_F(BackupTest, AnAssignmentAfterTheBackupIsUndoneByARestore) {
  p_.BackupAllUpgradeData();
  const CellValue saved = p_.upgrade_baudrate;
  p_.upgrade_baudrate = CellValue(std::string("115200"));
  p_.RestoreAllUpgradeData();
  EXPECT_EQ(p_.upgrade_baudrate, saved);
}

TEST_F(BackupTest, TwoBackupsLeaveTheValuesOfTheSecond) {
  p_.sdk_baudrate = 921600;
  p_.BackupAllUpgradeData();
  p_.sdk_baudrate = 1500000;
  p_.BackupAllUpgradeData();
  // The ten entries are the names in backup_data_cfg_dict. The second backup overwrites them in
  // place, so the count does not grow and 921600 is gone.
  EXPECT_EQ(p_.backup_data_dict.size(), 10u);
  EXPECT_EQ(std::get<long long>(p_.backup_data_dict.at("sdk_baudrate")), 1500000);
}

TEST_F(BackupTest, TheBackupIsACopyTakenAtBackupTime) {
  p_.vrdl_cmd_list = {{std::string("sinit"), std::string("0")}};
  p_.vrdls_data = Bytes{1, 2, 3};
  p_.config_pattern_dict["CONSOLE_UART"] = ConfigPatternEntry{1, 8, 4};
  // The three members changed below own their contents: a list, a byte buffer and a map. A backup
  // that shared them instead of copying would pick up the later changes, and the restore would
  // then undo nothing.
  p_.BackupAllUpgradeData();
  // Changes in place after the backup...
  p_.vrdl_cmd_list.push_back({std::string("disconnect")});
  p_.vrdls_data->push_back(4);
  p_.config_pattern_dict["CONSOLE_UART"].offset = 99;
  // ...do not reach it, and a restore undoes them.
  p_.RestoreAllUpgradeData();
  EXPECT_EQ(words_of(p_.vrdl_cmd_list), (std::vector<Words>{{"sinit", "0"}}));
  EXPECT_EQ(p_.vrdls_data, (Bytes{1, 2, 3}));
  EXPECT_EQ(p_.config_pattern_dict["CONSOLE_UART"].offset, 8);
}

TEST_F(BackupTest, AValueOfTheWrongKindIsLoggedNotRestored) {
  p_.sdk_baudrate = 921600;
  // A command list cannot be a baud rate, so that entry is skipped with a log line and the current
  // 921600 stays. The bad entry does not stop the restore: vrdls_data from the same table is still
  // set.
  p_.RestoreAllUpgradeData(
      UpgradeDataDict{{"sdk_baudrate", VrdlCmdList{}}, {"vrdls_data", std::optional<Bytes>(Bytes{9})}});
  EXPECT_EQ(p_.sdk_baudrate, 921600);
  EXPECT_EQ(p_.vrdls_data, (Bytes{9}));
  EXPECT_NE(log_text().find("the value for sdk_baudrate is of the wrong kind"), std::string::npos);
}

}  // namespace
}  // namespace vrdl::upgradetest
