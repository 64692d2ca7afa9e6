// Download script translation on packages built with vrdl-pack: the table of
// script lines and the lines they give, then the refusals (files found
// nowhere, oversize rebuilt files, malformed upgrade-level lines, host file
// names) and the fresh start of every translation.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "production_fixture.h"

namespace vrdl::upgradetest {
namespace {

// The erase line that erase_entire_storage puts straight after a sinit line: start 0, length
// 0xFFFFFFFF, and partition 0 as the last word, the same place a swrite's own serase names its
// partition.
const Words kWholeErase{"serase", "0", "0xFFFFFFFF", "0"};

// One row of the table: a script, a change to make to the Production, and the lines wanted.
// Buffers stand in `expected` as their length in angle brackets, so `<700>` is a buffer of 700
// bytes, while numbers and text stand as plain words.
struct ScriptCase {
  const char* what;
  std::string script;
  // Left empty where a case runs with the defaults; otherwise it sets a flag or a transport that
  // the translation depends on.
  std::function<void(Production&)> setup;
  std::vector<Words> expected;
};

// gtest finds this printer through the namespace of ScriptCase, so it has to stay beside the
// struct. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.what; }

// The lambda holds a shared_ptr copy because com_op receives only the plain pointer: the transport
// lives as long as the setup function stored in the case table. Capturing the raw pointer instead
// would leave com_op dangling once the argument is gone.
std::function<void(Production&)> with_transport(std::shared_ptr<Transport> t) {
  return [t](Production& p) { p.com_op = t.get(); };
}

// WithParamInterface adds the parameter to a fixture that is already a gtest test; TestWithParam
// would bring in a second Test base.
class ScriptTable : public ProductionTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptTable, GivesTheExpectedLines) {
  const ScriptCase& c = GetParam();
  // The comparison sees a buffer only by its length. Tests that care about the bytes compare the
  // buffer itself, as the rebuilt file test does.
  EXPECT_EQ(words_of(translate(c.script, c.setup)), c.expected) << c.what;
}

// A swrite gives two lines, a serase over the length of its data and then the write, while an
// mwrite gives just itself. In the whole-erase case `sinit 0` brings the erase, so the write to
// partition 0 gets none; `sinit 0x0` is the same storage and brings no second one; the write to
// partition 1 gets its own serase of 700 bytes. The NUL case passes its length, 2 + 6 + 2 = 10,
// since a plain C string would end at the first NUL. Cases are named by index because gtest names
// cannot hold the spaces in `what`.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptTable,
    ::testing::Values(
        ScriptCase{"sinit without an id", "sinit\n", {}, {{"sinit", "0"}}},
        ScriptCase{
            "a setting is lower-cased and cut at =", "BAUDRATE=921600\n", {}, {{"baudrate", "921600"}}},
        ScriptCase{"names match exactly: SINIT is not expanded", "SINIT 1\n", {}, {{"SINIT", "1"}}},
        ScriptCase{"reading lines keep dotted names as text",
                   "mread 0x0 16 dump.bin\nMREAD 0 16 a.b\nsread 0 16 0 save.bin\n",
                   {},
                   {{"mread", "0x0", "16", "dump.bin"},
                    {"MREAD", "0", "16", "a.b"},
                    {"sread", "0", "16", "0", "save.bin"}}},
        ScriptCase{"a dotted name found nowhere outside a write is an empty buffer",
                   "version 1.2\n",
                   {},
                   {{"version", "<0>"}}},
        ScriptCase{"verify_fw is the session's own", "verify_fw\n", {}, {{"verify_fw"}}},
        ScriptCase{"vrdl_switch without a transport: the serial stub",
                   "vrdl_switch\n",
                   {},
                   {{"vrdl_switch", "<700>", "131072", "131073"}}},
        ScriptCase{"vrdl_switch on a serial transport",
                   "vrdl_switch\n",
                   with_transport(std::make_shared<KindTransport>("UART")),
                   {{"vrdl_switch", "<700>", "131072", "131073"}}},
        ScriptCase{"vrdl_switch on USB: the USB stub, a text address passed as it is",
                   "vrdl_switch\n",
                   with_transport(std::make_shared<KindTransport>("USB")),
                   {{"vrdl_switch", "<900>", "0x30000", "196609"}}},
        ScriptCase{"renew_flash_id: the first table of the storage by name",
                   "renew_flash_id 0\n",
                   {},
                   {{"mwrite", "0x0001e000", "<256>"}}},
        ScriptCase{"renew_flash_id reads the id as a number",
                   "renew_flash_id 0x1\nsinit\n",
                   {},
                   {{"mwrite", "0x0001d000", "<128>"}, {"sinit", "0"}}},
        ScriptCase{"renew_flash_id of a storage without a table gives nothing",
                   "renew_flash_id 7\nsinit\n",
                   {},
                   {{"sinit", "0"}}},
        ScriptCase{
            "NUL bytes around the script go", std::string("\0\0sinit\n\0\0", 10), {}, {{"sinit", "0"}}},
        ScriptCase{"mwrite data from the package",
                   "mwrite 0x20000 stub_uart.bin\n",
                   {},
                   {{"mwrite", "0x20000", "<700>"}}},
        ScriptCase{"a folder part of a dotted name is dropped",
                   "swrite 0x0 0 sub/stub_usb.bin\n",
                   {},
                   {{"serase", "0x0", "900", "0"}, {"swrite", "0x0", "0", "<900>"}}},
        ScriptCase{"a whole-storage erase covers partition 0 of that storage only",
                   "sinit 0\nswrite 0 0 stub_uart.bin\nsinit 0x0\nswrite 0 1 stub_uart.bin\n",
                   [](Production& p) { p.erase_entire_storage = true; },
                   {{"sinit", "0"},
                    kWholeErase,
                    {"swrite", "0", "0", "<700>"},
                    {"sinit", "0x0"},
                    {"serase", "0", "700", "1"},
                    {"swrite", "0", "1", "<700>"}}},
        ScriptCase{"the loader mode drops a final disconnect",
                   "sinit\ndisconnect\n",
                   [](Production& p) { p.vrdl_qmx_mode = true; },
                   {{"sinit", "0"}}},
        ScriptCase{"the loader mode keeps a disconnect that is not last",
                   "disconnect\nsinit\n",
                   [](Production& p) { p.vrdl_qmx_mode = true; },
                   {{"disconnect"}, {"sinit", "0"}}},
        ScriptCase{"without the loader mode the disconnect stays",
                   "sinit\ndisconnect\n",
                   {},
                   {{"sinit", "0"}, {"disconnect"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ProductionTest, RebuiltFileIsSentAsAnAmendedCopyAndErasedOverItsLength) {
  auto p = parsed(package("swrite 0x1000 0 app.bin\nswrite 0x9000 0 APP.BIN\n"));
  p->Prepare_FW_Build();  // the system image's partition is scrambled: the chip identity is needed
  const Bytes rebuilt = testpkg::pattern(5000, 9);
  // The second number is how the file stands to its partition: 100 here is accepted, whereas the
  // negative value in the next test is refused as an overrun.
  p->prebuild_filedata_dict["app.bin"] = PrebuildFile{rebuilt, 100};
  // Amending by a direct call gives the reference that the translated lines are held against, both
  // for the erase length and for the bytes sent.
  const Bytes amended = p->Amend_FW_Data("app.bin", rebuilt);
  EXPECT_GT(amended.size(), rebuilt.size()) << "its partition inserts CRCs";
  p->VrdlScriptParse("PRODUCT_CONFIG");

  const std::string n = std::to_string(amended.size());
  // Both erases cover the amended length, not the 5000 rebuilt bytes; an erase over the shorter
  // length would leave the tail of the write on flash that was not erased.
  EXPECT_EQ(words_of(p->vrdl_cmd_list), (std::vector<Words>{{"serase", "0x1000", n, "0"},
                                                            {"swrite", "0x1000", "0", "<" + n + ">"},
                                                            {"serase", "0x9000", n, "0"},
                                                            {"swrite", "0x9000", "0", "<" + n + ">"}}));
  // Named twice, sent the same twice; the held data is as rebuilt.
  EXPECT_EQ(buffer_at(p->vrdl_cmd_list, 1, 3), amended);
  EXPECT_EQ(buffer_at(p->vrdl_cmd_list, 3, 3), amended);
  // If the translation amended the held data in place, the second write would have CRCs inserted
  // into data that already carries them.
  EXPECT_EQ(p->prebuild_filedata_dict["app.bin"].data, rebuilt);
  // The name that matched only ignoring case is said.
  EXPECT_NE(log_text().find("APP.BIN is taken as the rebuilt file app.bin"), std::string::npos);
}

TEST_F(ProductionTest, RebuiltFileOverItsPartitionIsRefusedBeforeAnythingIsSent) {
  auto p = parsed(package("sinit\nswrite 0x0 0 param.bin\nflash\n"));
  p->prebuild_filedata_dict["param.bin"] = PrebuildFile{testpkg::pattern(4196, 3), -100};
  // The host's table gives it a code of its own, which it keeps: it is no
  // fault of a line.
  p->error_info = ErrorTable{{"OPERATION FAIL", 2}, {"FW TOO BIG", 11}};
  EXPECT_STREQ(translation_error(*this, *p).what(), "FW TOO BIG");
  EXPECT_TRUE(shown_refusal(log_text()).empty());
  EXPECT_NE(log_text().find("param.bin exceeds its partition by 100 Bytes"), std::string::npos);
}

TEST_F(ProductionTest, FilesFoundNowhereAreRefusedWhereTheyWouldBeSent) {
  struct Case {
    std::string script;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"swrite 0 0 apq.bin\n", "File apq.bin NOT exist!"},
                                         {"mwrite 0x20000 stub.bni\n", "File stub.bni NOT exist!"},
                                         {"ioctl set_key key.bin\n", "File key.bin NOT exist!"},
                                         {"renew_flash_id 2\n", "ID file missing.tbl NOT exist!"}}) {
    SCOPED_TRACE(c.script);
    const std::size_t logged = log_text().size();
    auto p = parsed(package("sinit\n" + c.script));
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    EXPECT_EQ(shown_refusal(log_text().substr(logged)),
              (std::vector<std::string>{"line 2: " + c.error, "the device was not touched"}));
  }
}

// A read's dump file is taken as the script writes it, in the folder the
// run is in: where that is the package's folder, a dump named as the package
// would replace the package that the run is reading.
class PackageFolderTest : public ProductionTest {
 protected:
  // The translation of `pkg`'s script run in the package's folder: its
  // error and the refusal it showed.
  std::pair<Error, std::vector<std::string>> refusal_in_package_folder(const fs::path& pkg) {
    return refusal_in(pkg.parent_path(), pkg);
  }
  // The same, run in `folder`.
  std::pair<Error, std::vector<std::string>> refusal_in(const fs::path& folder, const fs::path& pkg) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const std::size_t logged = log_text().size();
    auto p = parsed(pkg);
    const Error e = translation_error(*this, *p);
    fs::current_path(before);
    return {e, shown_refusal(log_text().substr(logged))};
  }
};

TEST_F(PackageFolderTest, ADumpOverThePackageIsAFaultOfItsLine) {
  const std::string name = package("sinit\n").filename().string();
  const fs::path pkg = package("sinit\nmread 0 16 " + name + "\nsread 0 16 0 dump.bin\n");
  const auto [e, shown] = refusal_in_package_folder(pkg);
  EXPECT_STREQ(e.what(), "OPERATION FAIL");
  EXPECT_EQ(shown,
            (std::vector<std::string>{"line 2: " + name + ": the dump file is the package " + pkg.string() +
                                          "; refusing to overwrite it",
                                      "the device was not touched"}));
}

// A file taken from beside the package is read as the package is: a dump
// over it is a fault of the dump's line, whether the line that takes the file
// comes before the dump or after it.
TEST_F(PackageFolderTest, ADumpOverAFileBesideThePackageIsAFaultOfItsLine) {
  for (const bool dump_first : {false, true}) {
    SCOPED_TRACE(dump_first ? "the dump first" : "the write first");
    const std::string write = "swrite 0x0 0 param.bin\n", dump = "sread 0 16 0 param.bin\n";
    const fs::path pkg = package("sinit\n" + (dump_first ? dump + write : write + dump));
    const fs::path beside = pkg.parent_path() / "param.bin";
    testkit::write_bytes(beside, testpkg::pattern(64, 5));
    const auto [e, shown] = refusal_in_package_folder(pkg);
    EXPECT_STREQ(e.what(), "OPERATION FAIL");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].substr(0, 7), dump_first ? "line 2:" : "line 3:");
    EXPECT_NE(shown[0].find("param.bin: the dump file is the file beside the package "), std::string::npos)
        << shown[0];
    EXPECT_EQ(testkit::read_bytes(beside), testpkg::pattern(64, 5));
    fs::remove(beside);
  }
}

// The run's log is written while its dumps are: a dump over it, named as it
// is in the run's folder, is a fault of its line and the log keeps its
// records.
TEST_F(PackageFolderTest, ADumpOverTheRunsLogIsAFaultOfItsLine) {
  const std::string name = log_path_.filename().string();
  const fs::path pkg = package("sinit\nsread 0 16 0 " + name + "\n");
  const std::string earlier = log_text();
  const auto [e, shown] = refusal_in(log_path_.parent_path(), pkg);
  EXPECT_STREQ(e.what(), "OPERATION FAIL");
  EXPECT_EQ(shown, (std::vector<std::string>{"line 2: " + name + ": the dump file is also the log file " +
                                                 log_path_.string() + "; refusing to write both",
                                             "the device was not touched"}));
  EXPECT_EQ(log_text().substr(0, earlier.size()), earlier);
}

TEST_F(ProductionTest, MalformedLinesAreFaultsNamingTheCommand) {
  struct Case {
    std::string script;
    std::string command;
  };
  for (const Case& c : std::vector<Case>{{"vrdl_switch 1\n", "vrdl_switch"},
                                         {"renew_flash_id\n", "renew_flash_id"},
                                         {"renew_flash_id 0 1\n", "renew_flash_id"},
                                         {"renew_flash_id zero\n", "renew_flash_id"},
                                         {"clear_history now\n", "clear_history"},
                                         {"swrite 0 0\n", "swrite"},
                                         {"swrite 0 0 image\n", "swrite"},
                                         {"swrite zero 0 stub_uart.bin\n", "swrite"},
                                         {"swrite 0 p stub_uart.bin\n", "swrite"},
                                         {"mread 0 16 /tmp/dump.bin\n", "mread"},
                                         {"sread 0 16 0 ../dump.bin\n", "sread"},
                                         {"swrite 0 0 /etc/passwd\n", "swrite"}}) {
    const std::size_t logged = log_text().size();
    auto p = parsed(package(c.script));
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL") << c.script;
    const std::vector<std::string> shown = shown_refusal(log_text().substr(logged));
    ASSERT_EQ(shown.size(), 2u) << c.script;
    EXPECT_EQ(shown[0].rfind("line 1: " + c.command + ":", 0), 0u) << shown[0];
  }
}

// The translation takes these parameters as written where no erase of its
// own reads them; the session's check, run on each translated line, refuses
// them with the script's line number.
TEST_F(ProductionTest, StorageParametersNoEraseReadsAreRefusedByTheSessionsCheck) {
  struct Case {
    const char* what;
    std::string script;
    bool erase_entire_storage;
    std::string fault;
  };
  const std::string sinit_usage = " (wrong # args: should be \"sinit [int_para]\")";
  const std::string swrite_usage = " (wrong # args: should be \"swrite start_addr partition data/source_file\")";
  const std::vector<Case> cases = {
      {"a sinit id that is no number", "sinit first\n", false,
       "line 1: sinit: invalid integer: 'first'" + sinit_usage},
      {"a sinit id that is no number, with the whole erase", "sinit first\n", true,
       "line 1: sinit: invalid integer: 'first'" + sinit_usage},
      {"after the whole erase a start address is not read", "sinit\nswrite start 0 stub_uart.bin\n", true,
       "line 2: swrite: invalid integer: 'start'" + swrite_usage},
      {"after the whole erase a short swrite", "sinit\nswrite 0 0\n", true,
       "line 2: swrite: some para is lost!" + swrite_usage},
      {"an id that is no number", "sinit 0\nsinit first\nswrite 0x10 0 stub_uart.bin\n", true,
       "line 2: sinit: invalid integer: 'first'" + sinit_usage},
      // The write would land 3 bytes early, over what lies before it.
      {"a start that the write would round down", "sinit\nswrite 0x2003 0 stub_uart.bin\n", false,
       "line 2: swrite: start_addr 0x2003 is not word-aligned: the command would start at 0x2000"},
      {"the same after the whole erase", "sinit\nswrite 0x2003 0 stub_uart.bin\n", true,
       "line 2: swrite: start_addr 0x2003 is not word-aligned: the command would start at 0x2000"},
      {"a start beyond 32 bits, in the words of the download", "swrite 0x100025000 0 stub_uart.bin\n", false,
       "line 1: swrite: start_addr 4295118848 is out of range (0 to 4294967295)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t logged = log_text().size();
    auto p = parsed(package(c.script));
    p->erase_entire_storage = c.erase_entire_storage;
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    EXPECT_EQ(shown_refusal(log_text().substr(logged)),
              (std::vector<std::string>{c.fault, "the device was not touched"}));
  }
}

TEST_F(ProductionTest, AFlashIdLoadAddressBeyond32BitsIsRefused) {
  for (const json& address : {json(-1), json(0x100000000LL), json("0x100000000")}) {
    SCOPED_TRACE(address.dump());
    auto p = parsed(package("renew_flash_id 3\n", [&](PackageParts& parts) {
      parts.table("STORAGE_ID_FILE", json::array({json::array({"flash_a.tbl", address, 3})}));
    }));
    const std::size_t logged = log_text().size();
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    const std::vector<std::string> shown = shown_refusal(log_text().substr(logged));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind("line 1: renew_flash_id:", 0), 0u) << shown[0];
  }
  auto p = parsed(package("renew_flash_id 3\n", [&](PackageParts& parts) {
    // The highest address at which the 256-byte table still fits.
    parts.table("STORAGE_ID_FILE", json::array({json::array({"flash_a.tbl", 0xFFFFFF00LL, 3})}));
  }));
  p->VrdlScriptParse("PRODUCT_CONFIG");
  ASSERT_EQ(p->vrdl_cmd_list.size(), 1u);
  EXPECT_EQ(std::get<std::string>(p->vrdl_cmd_list[0][1]), "0xffffff00");
}

// The stub would be loaded at 0 and started there when the address was cut
// to 32 bits.
TEST_F(ProductionTest, AStubAddressBeyond32BitsIsRefused) {
  struct Case {
    json load, run;
    std::string fault;
  };
  for (const Case& c : std::vector<Case>{
           {json(0x100000000LL), json(0x20001), "line 1: vrdl_switch: download_addr 4294967296 is out of range"},
           {json(0x20000), json(-1), "line 1: vrdl_switch: run_addr -1 is out of range"}}) {
    SCOPED_TRACE(c.fault);
    const std::size_t logged = log_text().size();
    auto p = parsed(package("vrdl_switch\n", [&](PackageParts& parts) {
      parts.table("VRDLS", json::array({json::array({"stub_uart.bin", c.load, c.run})}));
    }));
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    const std::vector<std::string> shown = shown_refusal(log_text().substr(logged));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], c.fault + " (0 to 4294967295)");
  }
}

TEST_F(ProductionTest, ScriptsWithoutCommandsOrStubsFail) {
  {
    auto p = parsed(package("// only\n; comments\n# here\n\n"));
    EXPECT_STREQ(translation_error(*this, *p).what(), "NO valid upgrade command.");
  }
  {
    const std::size_t logged = log_text().size();
    auto p = parsed(package("vrdl_switch\n", [](PackageParts& parts) { parts.empty_table("VRDLS"); }));
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    const std::vector<std::string> shown = shown_refusal(log_text().substr(logged));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind("line 1: vrdl_switch:", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("VRDLS"), std::string::npos) << shown[0];
  }
  {
    // A stub the package lacks would be loaded as nothing and started.
    auto p = parsed(package("vrdl_switch\n", [](PackageParts& parts) {
      parts.table("VRDLS", json::array({json::array({"nostub.bin", 0x20000, 0x20001})}));
    }));
    const std::size_t logged = log_text().size();
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    EXPECT_EQ(shown_refusal(log_text().substr(logged)),
              (std::vector<std::string>{"line 1: File nostub.bin NOT exist!", "the device was not touched"}));
  }
  {
    auto p = parsed(package("sinit\n", [](PackageParts& parts) { parts.empty_table("PRODUCT_CONFIG"); }));
    EXPECT_NE(std::string(translation_error(*this, *p).what()).find("PRODUCT_CONFIG"), std::string::npos);
  }
  {
    // The script's text is never taken as a host path, even when its one
    // line names a file.
    const fs::path host_script = dir_ / "host.vrdl";
    testkit::write_text(host_script, "serase 0 0xFFFFFFFF 0\n");
    const std::size_t logged = log_text().size();
    auto p = parsed(package(host_script.string()));
    EXPECT_STREQ(translation_error(*this, *p).what(), "OPERATION FAIL");
    EXPECT_EQ(shown_refusal(log_text().substr(logged)),
              (std::vector<std::string>{"line 1: unknown command " + host_script.string(),
                                        "the device was not touched"}));
  }
}

TEST_F(ProductionTest, EveryTranslationStartsAfreshAndAFailedOneLeavesNoList) {
  // The upgrade script holds only a comment, which makes translating UPGRADE_CONFIG fail later on
  // the same object.
  auto p = parsed(package("sinit\nswrite 0 0 stub_uart.bin\n", [](PackageParts& parts) {
    parts.inner_file(testpkg::kUpgradeScriptName, Bytes{'/', '/', ' ', 'x', '\n'});
  }));
  p->erase_entire_storage = true;
  const std::vector<Words> expected{{"sinit", "0"}, kWholeErase, {"swrite", "0", "0", "<700>"}};
  p->VrdlScriptParse("PRODUCT_CONFIG");
  EXPECT_EQ(words_of(p->vrdl_cmd_list), expected);
  EXPECT_TRUE(p->already_erase_storage);
  // `sinit` without an id counts as storage 0, and that is the id recorded as erased.
  EXPECT_EQ(p->erased_storage_id_set, (std::set<long long>{0}));
  // A record of erased storages kept from the first run would suppress the whole erase line here,
  // and the second list would come out shorter.
  p->VrdlScriptParse("PRODUCT_CONFIG");
  EXPECT_EQ(words_of(p->vrdl_cmd_list), expected) << "replaced, not appended; erased again";
  EXPECT_THROW(p->VrdlScriptParse("UPGRADE_CONFIG"), Error);
  EXPECT_TRUE(p->vrdl_cmd_list.empty());
  // The flag is cleared although the translation failed, so it cannot speak for a list that no
  // longer exists.
  EXPECT_FALSE(p->already_erase_storage);
}

TEST_F(ProductionTest, ClearHistoryErasesTheDescribedDataPartitionsFactoryFirst) {
  struct Case {
    bool keep_factory, keep_user;
    std::vector<Words> expected;
  };
  // The two ranges adjoin: 0x35000 + 0x2000 = 0x37000, where the user data begins. Swapping or
  // merging the lines would fail the comparison, which fixes the order too.
  const Words factory{"serase", "0x35000", "0x2000", "0"};
  const Words user{"serase", "0x37000", "0x2000", "0"};
  auto p = parsed(package("clear_history\nsinit\n"));
  // Each keep flag removes its own erase. With both set clear_history gives no line at all and
  // only the sinit remains.
  for (const Case& c : std::vector<Case>{{false, false, {factory, user, {"sinit", "0"}}},
                                         {true, false, {user, {"sinit", "0"}}},
                                         {false, true, {factory, {"sinit", "0"}}},
                                         {true, true, {{"sinit", "0"}}}}) {
    p->keep_factory_data = c.keep_factory;
    p->keep_user_data = c.keep_user;
    // One Production serves all four cases, which works because every translation replaces the
    // list.
    p->VrdlScriptParse("PRODUCT_CONFIG");
    EXPECT_EQ(words_of(p->vrdl_cmd_list), c.expected) << c.keep_factory << c.keep_user;
  }
}

TEST_F(ProductionTest, UpgradeLevelOperationsCalledDirectly) {
  auto p = parsed(package("sinit\n"));
  // Called directly, the check gives an ioctl line, whereas a `verify_fw` line in a script stays
  // as it is.
  EXPECT_EQ(words_of({p->Verify_FW()}), (std::vector<Words>{{"ioctl", "fw_check"}}));
  // The arguments are the words after the command name, so the id comes as text.
  EXPECT_EQ(words_of(p->Renew_Flash_ID({std::string("1")})),
            (std::vector<Words>{{"mwrite", "0x0001d000", "<128>"}}));
  EXPECT_EQ(words_of(p->Vrdlserver_Switch()),
            (std::vector<Words>{{"vrdl_switch", "<700>", "131072", "131073"}}));
  // Fatal, because the next line dereferences it.
  ASSERT_TRUE(p->vrdls_data);
  // The switch also keeps the stub's bytes in vrdls_data, compared here in full and not just by
  // length.
  EXPECT_EQ(*p->vrdls_data, testpkg::pattern(700, 11));
  p->keep_factory_data = true;
  p->keep_user_data = true;
  // With both kinds of data kept there is nothing to erase, and that is an empty list, not an
  // error.
  EXPECT_TRUE(p->Clear_History_Data().empty());
}

}  // namespace
}  // namespace vrdl::upgradetest
