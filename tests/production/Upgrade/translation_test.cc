// Download script translation on packages built with vrdl-pack: the table of
// script lines and the lines they give, then the refusals (files found
// nowhere, oversize rebuilt files, malformed upgrade-level lines, host file
// names) and the fresh start of every translation.
#include <gtest/gtest.h>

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

// The error a translation of `script` throws (the test fails when none).
Error translation_error(ProductionTest& t, Production& p) {
  // The checks in this helper are the non-fatal kind, since gtest's fatal ones return without a
  // value and cannot be used in a function that returns an Error.
  try {
    p.VrdlScriptParse("PRODUCT_CONFIG");
  } catch (const Error& e) {
    EXPECT_TRUE(p.vrdl_cmd_list.empty()) << "a failed translation leaves no list";
    return e;
  }
  (void)t;
  // Reached only when nothing was thrown. The empty Error lets the caller go on to its own
  // comparisons, which then run against an empty message.
  ADD_FAILURE() << "the translation succeeded";
  return Error("");
}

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
  auto p = parsed(package("sinit\nswrite 0x0 0 param.bin\n"));
  // Minus 100 means 100 bytes too many, which is the figure the log line gives. The error itself
  // carries only the short text.
  p->prebuild_filedata_dict["param.bin"] = PrebuildFile{testpkg::pattern(4196, 3), -100};
  EXPECT_STREQ(translation_error(*this, *p).what(), "FW TOO BIG");
  EXPECT_NE(log_text().find("param.bin exceeds its partition by 100 Bytes"), std::string::npos);
}

// A dotted name that is not found becomes an empty buffer in a line such as `version 1.2`, but in
// these commands it would mean sending nothing in place of a file, so the translation stops. The
// renew_flash_id case gets its file name from the storage table, not from the script, and has its
// own wording.
TEST_F(ProductionTest, FilesFoundNowhereAreRefusedWhereTheyWouldBeSent) {
  struct Case {
    std::string script;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"swrite 0 0 apq.bin\n", "File apq.bin NOT exist!"},
                                         {"mwrite 0x20000 stub.bni\n", "File stub.bni NOT exist!"},
                                         {"ioctl set_key key.bin\n", "File key.bin NOT exist!"},
                                         {"renew_flash_id 2\n", "ID file missing.tbl NOT exist!"}}) {
    auto p = parsed(package(c.script));
    EXPECT_STREQ(translation_error(*this, *p).what(), c.error.c_str()) << c.script;
  }
}

// Covers a wrong number of words, words that should be numbers, an swrite whose data has no dotted
// name, and host paths. The reading lines are refused for the folder part alone: `mread 0x0 16
// dump.bin` passes in the table above.
TEST_F(ProductionTest, MalformedLinesAreValueErrorsNamingTheCommand) {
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
    auto p = parsed(package(c.script));
    const Error e = translation_error(*this, *p);
    EXPECT_EQ(e.kind(), "ValueError") << c.script;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the command and a colon.
    EXPECT_EQ(std::string(e.what()).rfind(c.command + ":", 0), 0u) << e.what();
  }
}

// An swrite that needs its own serase must have its start and partition read as numbers. Once the
// whole erase covers the write, nothing reads them, so even `start` goes through as written; the
// same kind of word is a ValueError in the test before.
TEST_F(ProductionTest, StorageParametersGoToTheSessionAsWrittenWhereNoEraseReadsThem) {
  struct Case {
    const char* what;
    std::string script;
    bool erase_entire_storage;
    std::vector<Words> expected;
  };
  // In the last case `sinit 0` is followed by the whole erase of storage 0. `sinit first` gets a
  // whole erase line too but names no storage that can be recorded, so the later swrite is not
  // taken as covered and brings `serase 0x10 700 0`.
  const std::vector<Case> cases = {
      {"a sinit id that is no number", "sinit first\n", false, {{"sinit", "first"}}},
      {"a sinit id that is no number, with the whole erase",
       "sinit first\n",
       true,
       {{"sinit", "first"}, kWholeErase}},
      {"after the whole erase a start address is not read",
       "sinit\nswrite start 0 stub_uart.bin\n",
       true,
       {{"sinit", "0"}, kWholeErase, {"swrite", "start", "0", "<700>"}}},
      {"after the whole erase a short swrite is the session's to refuse",
       "sinit\nswrite 0 0\n",
       true,
       {{"sinit", "0"}, kWholeErase, {"swrite", "0", "0"}}},
      {"an id that is no number selects no storage: the write gets its own erase",
       "sinit 0\nsinit first\nswrite 0x10 0 stub_uart.bin\n",
       true,
       {{"sinit", "0"},
        kWholeErase,
        {"sinit", "first"},
        kWholeErase,
        {"serase", "0x10", "700", "0"},
        {"swrite", "0x10", "0", "<700>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = parsed(package(c.script));
    p->erase_entire_storage = c.erase_entire_storage;
    p->VrdlScriptParse("PRODUCT_CONFIG");
    EXPECT_EQ(words_of(p->vrdl_cmd_list), c.expected);
  }
}

TEST_F(ProductionTest, AFlashIdLoadAddressBeyond32BitsIsRefused) {
  // One below the range and one above it, the latter both as a JSON number and as text, since the
  // table may hold an address in either form.
  for (const json& address : {json(-1), json(0x100000000LL), json("0x100000000")}) {
    SCOPED_TRACE(address.dump());
    auto p = parsed(package("renew_flash_id 3\n", [&](PackageParts& parts) {
      // The entry is file name, load address and storage id; the 3 has to match the id in the
      // script line for this entry to be picked.
      parts.table("STORAGE_ID_FILE", json::array({json::array({"flash_a.tbl", address, 3})}));
    }));
    const Error e = translation_error(*this, *p);
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_EQ(std::string(e.what()).rfind("renew_flash_id:", 0), 0u) << e.what();
  }
  // The largest 32-bit address is still accepted, which fixes the limit between 0xFFFFFFFF and
  // 0x100000000.
  auto p = parsed(package("renew_flash_id 3\n", [&](PackageParts& parts) {
    parts.table("STORAGE_ID_FILE", json::array({json::array({"flash_a.tbl", 0xFFFFFFFFLL, 3})}));
  }));
  p->VrdlScriptParse("PRODUCT_CONFIG");
  ASSERT_EQ(p->vrdl_cmd_list.size(), 1u);
  // The address is written as text with eight hex digits; smaller ones are padded, as in
  // `0x0001e000` in the table.
  EXPECT_EQ(std::get<std::string>(p->vrdl_cmd_list[0][1]), "0xffffffff");
}

TEST_F(ProductionTest, ScriptsWithoutCommandsOrStubsFail) {
  {
    // Each comment style and a blank line, so that no command is left after they are dropped.
    auto p = parsed(package("// only\n; comments\n# here\n\n"));
    EXPECT_STREQ(translation_error(*this, *p).what(), "NO valid upgrade command.");
  }
  {
    auto p = parsed(package("vrdl_switch\n", [](PackageParts& parts) { parts.empty_table("VRDLS"); }));
    const Error e = translation_error(*this, *p);
    EXPECT_EQ(e.kind(), "ValueError");
    EXPECT_NE(std::string(e.what()).find("VRDLS"), std::string::npos);
  }
  {
    // A stub the package lacks would be loaded as nothing and started.
    auto p = parsed(package("vrdl_switch\n", [](PackageParts& parts) {
      parts.table("VRDLS", json::array({json::array({"nostub.bin", 0x20000, 0x20001})}));
    }));
    EXPECT_STREQ(translation_error(*this, *p).what(), "File nostub.bin NOT exist!");
  }
  {
    auto p = parsed(package("sinit\n", [](PackageParts& parts) { parts.empty_table("PRODUCT_CONFIG"); }));
    EXPECT_NE(std::string(translation_error(*this, *p).what()).find("PRODUCT_CONFIG"), std::string::npos);
  }
  {
    // The script's text is never taken as a host path, even when its one
    // line names a file.
    const fs::path host_script = dir_ / "host.vrdl";
    // The file really exists and holds an erase of everything, so a translation that opened it
    // would show in the list.
    testkit::write_text(host_script, "serase 0 0xFFFFFFFF 0\n");
    auto p = parsed(package(host_script.string()));
    p->VrdlScriptParse("PRODUCT_CONFIG");
    ASSERT_EQ(p->vrdl_cmd_list.size(), 1u);
    // One line would come out either way; its first word tells them apart, being the path itself
    // and not `serase`.
    EXPECT_EQ(std::get<std::string>(p->vrdl_cmd_list[0][0]), host_script.string());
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
