// The memory and storage transfer commands against the simulated device:
// what reaches the device, what is printed, hinted and logged, dump files,
// the record of written regions and the erase time-out.
#include <fmt/printf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "flashtalk_fixture.h"
#include "testkit/file_size_limit.h"

namespace vrdl {
namespace {

namespace fs = std::filesystem;

// These two build the typed parameters for tests that call a handler directly instead of passing a
// command line of texts.
Para text(const std::string& s) { return Para(s); }
Para num(long long v) { return Para(v); }

// The reference CRC comes straight from zlib over the whole buffer, independent of how a transfer
// cuts the data into chunks.
std::uint32_t crc_of(const Bytes& b) { return static_cast<std::uint32_t>(crc32_z(0, b.data(), b.size())); }

// The tests reach the handlers in two ways: run() takes a command line, call() takes a handler and
// a typed parameter list. With call() a failure reported by the device shows as false, while with
// run() it can arrive as an exception. console_ holds the output of the latest command only, but
// hints_ grows from command to command, so tests that loop clear it first.
class FlashtalkTransfers : public SessionTest {
 protected:
  FlashtalkTransfers() {
    device().add_partition(1, 1 << 20);
    open();
  }
  // The largest time-out of the reads made since `first`.
  double longest_wait_since(std::size_t first) {
    double t = 0;
    const auto reads = sim_.transport.reads();
    // `first` is the number of reads made before the command under test, which is also the index
    // of its first own read. With no new reads the result stays 0.
    for (std::size_t i = first; i < reads.size(); ++i) t = std::max(t, reads[i].timeout);
    return t;
  }
};

// --- mread --------------------------------------------------------------------

TEST_F(FlashtalkTransfers, MreadRoundsTheLengthUp) {
  device().memory().write(0x100, pattern(8));
  EXPECT_TRUE(run(CmdLine{std::string("mread"), std::string("0x100"), std::string("5")}));
  EXPECT_EQ(commands().back().data_address, 0x100u);
  EXPECT_EQ(commands().back().data_length, 8u);
  const Bytes p = pattern(8);
  EXPECT_EQ(console_, fmt::sprintf("\r\n00000100:  %02X %02X %02X %02X %02X %02X %02X %02X\n", p[0], p[1], p[2], p[3],
                                   p[4], p[5], p[6], p[7]));

  // Into a dump file: the file holds the rounded length, and an existing
  // file is replaced.
  const std::string dump = path("mem.bin");
  testkit::write_bytes(dump, pattern(100, 7));
  EXPECT_TRUE(run(CmdLine{std::string("mread"), std::string("0x100"), std::string("5"), dump}));
  EXPECT_EQ(testkit::read_bytes(dump), p);
  EXPECT_EQ(console_, "Zero divider: 0.000000\nSave 8 bytes memory data to " + dump +
                          ", start: 0x100, consume(s): 0.00, speed(KB/s): 0.00\n");
}

// The buffer's 12 bytes decide the length on the wire and the 4 in the parameter list is ignored.
// The data is put into the list's own buffer.
TEST_F(FlashtalkTransfers, MreadIntoACallersBufferFillsItInPlace) {
  device().memory().write(0x2000, pattern(12));
  ParaList para_list{text("mread"), num(0x2000), num(4), Para(Bytes(12, 0))};
  // The handler is called on host_ with a named list because the filled buffer has to be read back
  // from that list afterwards.
  EXPECT_TRUE((host_.Read_Stub_Memory(para_list)));
  EXPECT_EQ(std::get<Bytes>(para_list[3]), pattern(12));  // its size set the length
  // An empty buffer (a file name that named nothing) asks for a dump.
  EXPECT_TRUE(call(&Flashtalk::Read_Stub_Memory, ParaList{text("mread"), num(0x2000), num(4), Para(Bytes{})}));
  // Twelve characters cover the line break, the eight address digits, the colon and one space,
  // which is enough to show that a dump was printed.
  EXPECT_EQ(console_.substr(0, 12), "\r\n00002000: ");
}

// The same buffer rule holds one level up: CMD_Parse works on the caller's line, and the element
// that held 16 zero bytes holds the data afterwards.
TEST_F(FlashtalkTransfers, MreadThroughTheDispatcherLeavesTheDataInTheCallersLine) {
  device().memory().write(0x3000, pattern(16));
  CmdLine line{std::string("mread"), std::string("0x3000"), std::string("4"), Bytes(16, 0)};
  EXPECT_TRUE(captured([&] { return host_.CMD_Parse(line); }));
  EXPECT_EQ(std::get<Bytes>(line[3]), pattern(16));  // its size set the length
  EXPECT_EQ(commands().back().data_length, 16u);
  // With a buffer as the target nothing is printed, neither a dump nor a summary.
  EXPECT_EQ(console_, "");

  // A line the caller cannot change is worked on as a copy.
  const CmdLine fixed{std::string("mread"), std::string("0x3000"), std::string("4"), Bytes(16, 0)};
  EXPECT_TRUE(run(fixed));
  EXPECT_EQ(std::get<Bytes>(fixed[3]), Bytes(16, 0));

  // A command that fails hands the buffer back whole as well.
  CmdLine refused{std::string("swrite"), std::string("0xFFFFFFF0"), std::string("1"), pattern(32)};
  // The start address lies far beyond the 1 MiB of partition 1 and the command throws. The caller
  // still owns all 32 bytes afterwards, so a buffer moved out for the transfer has to be moved
  // back on the error path too.
  EXPECT_THROW(captured([&] { return host_.CMD_Parse(refused); }), Error);
  EXPECT_EQ(std::get<Bytes>(refused[3]), pattern(32));
}

// A dump follows a symbolic link as every output of the run does: the link
// stays, the file it leads to is replaced.
TEST_F(FlashtalkTransfers, DumpFilesReplaceTheTargetOfASymbolicLink) {
  device().memory().write(0, pattern(8));
  device().partition(1).write(0, pattern(8, 3));
  const std::string target = path("target.bin");
  const std::string link = path("dump.bin");
  fs::create_symlink("target.bin", link);
  testkit::write_text(target, "");
  const auto before = testkit::names_in(dir_.path());
  for (const char* cmd : {"mread", "sread"}) {
    SCOPED_TRACE(cmd);
    testkit::write_text(target, "an earlier dump");
    const CmdLine line =
        std::string(cmd) == "mread"
            ? CmdLine{std::string("mread"), std::string("0"), std::string("8"), link}
            : CmdLine{std::string("sread"), std::string("0"), std::string("8"), std::string("1"), link};
    EXPECT_TRUE(run(line));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testkit::read_bytes(target), std::string(cmd) == "mread" ? pattern(8) : pattern(8, 3));
  }
  EXPECT_EQ(testkit::names_in(dir_.path()), before);
}

// A dump whose write fails (here a file-size limit) leaves the old file as
// it was and nothing else, and says why.
TEST_F(FlashtalkTransfers, ADumpThatCannotBeWrittenLeavesTheOldFile) {
  const std::string dump = path("dump.bin");
  testkit::write_text(dump, "an earlier dump");
  const auto before = testkit::names_in(dir_.path());
  for (const char* cmd : {"mread", "sread"}) {
    SCOPED_TRACE(cmd);
    const CmdLine line =
        std::string(cmd) == "mread"
            ? CmdLine{std::string("mread"), std::string("0"), std::string("65536"), dump}
            : CmdLine{std::string("sread"), std::string("0"), std::string("65536"), std::string("1"), dump};
    testkit::Thrown e;
    {
      testkit::FileSizeLimit limit(4096);
      e = thrown_by([&] { run(line); });
    }
    EXPECT_NE(e.text.find(dump + ": write failed after 4096 of 65536 bytes: " + std::strerror(EFBIG)),
              std::string::npos)
        << e.text;
    EXPECT_EQ(e.kind, "IOError");
    EXPECT_EQ(testkit::read_text(dump), "an earlier dump");
    EXPECT_EQ(testkit::names_in(dir_.path()), before);
  }
}

// The run's own files (its script, its data files) are never a dump's
// target, also when named through another hard link: the check before the
// run refuses such a line, and the command itself refuses it again.
TEST_F(FlashtalkTransfers, DumpFilesOverTheRunsInputsAreRefused) {
  const std::string script = path("s.vrdl");
  const std::string data = path("data.bin");
  testkit::write_text(script, "keep me");
  testkit::write_text(data, "keep me too");
  const std::string alias = path("alias.bin");
  fs::create_hard_link(data, alias);
  host_.run_files->add_input("download script", script);
  host_.run_files->add_input("data file", data);
  struct Case {
    CmdLine line;
    std::string says;
  };
  const Case cases[] = {
      {CmdLine{std::string("mread"), std::string("0"), std::string("8"), script},
       script + ": the dump file is the download script " + script + "; refusing to overwrite it"},
      {CmdLine{std::string("sread"), std::string("0"), std::string("8"), std::string("0"), alias},
       alias + ": the dump file is the data file " + data + "; refusing to overwrite it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const auto e = thrown_by([&] { run(c.line); });
    EXPECT_EQ(e.text, c.says);
    EXPECT_EQ(e.kind, "ValueError");
  }
  EXPECT_EQ(testkit::read_text(script), "keep me");
  EXPECT_EQ(testkit::read_text(data), "keep me too");
}

// The limit 134217728 is 128 MiB, or 0x8000000, so 0x8000001 is the first length refused.
// 0x100000000 would become 0 if it were cut to 32 bits, so the range has to be checked on the wide
// value.
TEST_F(FlashtalkTransfers, ReadLengthsAreBoundedBeforeAnythingIsAllocated) {
  const auto before = commands().size();
  struct Case {
    CmdLine line;
    std::string text;
  };
  const std::vector<Case> cases = {
      {CmdLine{std::string("mread"), std::string("0"), std::string("0x100000000")},
       "mread: length 4294967296 is out of range (0 to 134217728)"},
      {CmdLine{std::string("mread"), std::string("0"), std::string("-5")},
       "mread: length -5 is out of range (0 to 134217728)"},
      {CmdLine{std::string("sread"), std::string("0"), std::string("0x8000001"), std::string("0")},
       "sread: length 134217729 is out of range (0 to 134217728)"},
  };
  for (const auto& c : cases) {
    const auto e = thrown_by([&] { run(c.line); });
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.kind, "ValueError");
  }
  // An unchanged count shows that the refused lines sent no command to the device.
  EXPECT_EQ(commands().size(), before);
}

// The device answers with too little data. The handler returns false and leaves a hint, and the
// part that did arrive is not printed as a dump.
TEST_F(FlashtalkTransfers, AFailedMreadIsHinted) {
  device().inject(vrdlsim::Fault::short_data(VRDL_READ_MEMORY, 4));
  EXPECT_FALSE(call(&Flashtalk::Read_Stub_Memory, ParaList{text("mread"), num(0), num(8)}));
  EXPECT_EQ(hints_, (std::vector<std::string>{"Read memory fail!"}));
  EXPECT_EQ(console_, "");
}

// --- mwrite ---------------------------------------------------------------------

TEST_F(FlashtalkTransfers, MwriteWritesAFileWholePaddingItsLastWord) {
  struct Case {
    std::size_t size;
    // The size rounded up to a multiple of four: 10 becomes 12, 3 becomes 4 and 8 stays 8.
    std::size_t written;
  };
  for (const Case c : {Case{10, 12}, Case{3, 4}, Case{8, 8}}) {
    SCOPED_TRACE(c.size);
    const std::string file = path("data" + std::to_string(c.size));
    testkit::write_bytes(file, pattern(c.size, 3));
    // The 0xEE filling differs from the zero padding, so padding that was written can be told from
    // memory that was not touched.
    device().memory().write(0x1000, Bytes(16, 0xEE));
    hints_.clear();
    EXPECT_TRUE(run(CmdLine{std::string("mwrite"), std::string("0x1000"), file}));
    Bytes expected = pattern(c.size, 3);
    expected.resize(c.written, 0);
    EXPECT_EQ(device().memory().read(0x1000, c.written), expected);
    // The first byte after the padded length must keep its filling, which shows that the write
    // stops there.
    EXPECT_EQ(device().memory().read(0x1000 + c.written, 1), Bytes{0xEE});
    EXPECT_EQ(hints_, (std::vector<std::string>{"write memory"}));
    EXPECT_EQ(console_, fmt::sprintf("Zero divider: 0.000000\nWrite memory start: 0x1000, length: %d, consume(s): "
                                     "0.00, speed(KB/s): 0.00\n",
                                     c.written));
    // The padding note is expected for sizes 10 and 3 and must be absent for 8, so the result of
    // logged() is compared with whether the size changed.
    EXPECT_EQ(logged(fmt::sprintf("mwrite: file %s has %d bytes, not a multiple of 4; its last word is padded with %d "
                                  "zero bytes",
                                  file, c.size, c.written - c.size)),
              c.size != c.written);
  }
}

TEST_F(FlashtalkTransfers, MwriteOfABufferWritesItUnrounded) {
  EXPECT_TRUE(call(&Flashtalk::Write_Stub_Memory, ParaList{text("mwrite"), num(0x2000), Para(pattern(10))}));
  EXPECT_EQ(commands().back().data_address, 0x2000u);
  EXPECT_EQ(commands().back().data_length, 10u);
  EXPECT_EQ(device().memory().read(0x2000, 10), pattern(10));
}

// A start that the command would round down to a word would put the data
// before the place the line names, over the bytes there: it is refused,
// through the dispatcher and in a direct call alike, and nothing is sent.
TEST_F(FlashtalkTransfers, AStartThatWouldBeRoundedDownIsRefusedWithNothingSent) {
  const std::string file = path("img.bin");
  testkit::write_bytes(file, pattern(8));
  device().memory().write(0x2000, Bytes(16, 0xEE));
  device().partition(1).write(0x2000, Bytes(16, 0xEE));
  struct Case {
    const char* what;
    std::function<void()> command;
    std::string fault;
  };
  const auto dispatched = [this](CmdLine line) { return [this, line] { run(line); }; };
  const std::vector<Case> cases = {
      {"an mread", dispatched({std::string("mread"), std::string("0x2003"), std::string("5")}),
       "mread: start_addr 0x2003 is not word-aligned: the command would start at 0x2000"},
      {"an mread into a buffer",
       [this] {
         call(&Flashtalk::Read_Stub_Memory, ParaList{text("mread"), num(0x2001), num(4), Para(Bytes(8, 0))});
       },
       "mread: start_addr 0x2001 is not word-aligned: the command would start at 0x2000"},
      {"an mwrite of a file", dispatched({std::string("mwrite"), std::string("0x2002"), file}),
       "mwrite: start_addr 0x2002 is not word-aligned: the command would start at 0x2000"},
      {"an mwrite of a buffer",
       [this] {
         call(&Flashtalk::Write_Stub_Memory, ParaList{text("mwrite"), num(0x2002), Para(pattern(10))});
       },
       "mwrite: start_addr 0x2002 is not word-aligned: the command would start at 0x2000"},
      {"an swrite of a file",
       dispatched({std::string("swrite"), std::string("0x2003"), std::string("1"), file}),
       "swrite: start_addr 0x2003 is not word-aligned: the command would start at 0x2000"},
      {"an swrite of a buffer",
       [this] {
         call(&Flashtalk::Write_Stub_Storage,
              ParaList{text("swrite"), num(0x2001), num(1), Para(pattern(4))});
       },
       "swrite: start_addr 0x2001 is not word-aligned: the command would start at 0x2000"},
      {"a stub loaded by vrdl_switch",
       dispatched({std::string("vrdl_switch"), pattern(8), std::string("0x2002"), std::string("0x2000")}),
       "vrdl_switch: download_addr 0x2002 is not word-aligned: the command would start at 0x2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = commands().size();
    EXPECT_EQ(thrown_by(c.command).text, c.fault);
    EXPECT_EQ(commands().size(), before);
  }
  EXPECT_EQ(device().memory().read(0x2000, 16), Bytes(16, 0xEE));
  EXPECT_EQ(device().partition(1).read(0x2000, 16), Bytes(16, 0xEE));
  EXPECT_TRUE(host_.writed_data_list.empty());
}

// The hint is given before the file is looked up, so each refused line leaves one although no
// command reaches the device.
TEST_F(FlashtalkTransfers, MwriteOfAMissingFileSendsNothing) {
  const auto before = commands().size();
  const std::string missing = path("missing.bin");
  EXPECT_EQ(thrown_by([&] { run(CmdLine{std::string("mwrite"), std::string("0x1000"), missing}); }).text,
            "File " + missing + " NOT exist!");
  EXPECT_EQ(thrown_by([&] { run(CmdLine{std::string("mwrite"), std::string("0x1000"), dir_.path().string()}); }).text,
            "File " + dir_.path().string() + " NOT exist!");  // a folder is no data file
  EXPECT_EQ(hints_, (std::vector<std::string>{"write memory", "write memory"}));
  EXPECT_EQ(commands().size(), before);
}

// The opening hint comes first and the failure hint follows with the address as eight hex digits.
// No summary is printed for a failed write.
TEST_F(FlashtalkTransfers, AFailedMwriteIsHinted) {
  device().inject(vrdlsim::Fault::error_status(VRDL_WRITE_MEMORY));
  EXPECT_FALSE(call(&Flashtalk::Write_Stub_Memory, ParaList{text("mwrite"), num(0x100), Para(Bytes(8, 1))}));
  EXPECT_EQ(hints_, (std::vector<std::string>{"write memory", "Write memory: 0x00000100 FAIL"}));
  EXPECT_EQ(console_, "");
}

TEST_F(FlashtalkTransfers, TransfersAreTimedOnTheProcessClock) {
  // The clock moves 2 s while the device takes the command.
  sim_.link.after_ack([this] { clock_.advance(seconds(2)); });
  EXPECT_TRUE(call(&Flashtalk::Write_Stub_Memory, ParaList{text("mwrite"), num(0x100), Para(pattern(4096))}));
  // 4096 bytes are 4 KB, and 4 KB in 2 s give 2.00. With a time above zero the "Zero divider" line
  // does not appear.
  EXPECT_EQ(console_, "Write memory start: 0x100, length: 4096, consume(s): 2.00, speed(KB/s): 2.00\n");
  sim_.link.after_ack([this] { clock_.advance(seconds(0.5)); });
  EXPECT_TRUE(call(&Flashtalk::Write_Stub_Storage, ParaList{text("swrite"), num(0), num(1), Para(pattern(3000))}));
  // The speed counts whole kilobytes: 3000 / 1024 is cut to 2, and 2 KB in 0.5 s give 4.00. With
  // the fraction kept it would be about 5.86.
  EXPECT_EQ(console_, "Write storage disk 1, start: 0x0, length: 3000, consume(s): 0.50, speed(KB/s): 4.00\n");
}

// --- sread --------------------------------------------------------------------------

TEST_F(FlashtalkTransfers, SreadPassesStartAndLengthUnchanged) {
  device().partition(1).write(0x103, Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
  EXPECT_TRUE(run(CmdLine{std::string("sread"), std::string("0x103"), std::string("5"), std::string("1")}));
  // The same start and length went out as 0x100 and 8 for mread. Storage reads are not tied to
  // words, so an odd start and an odd length must reach the device as they are.
  EXPECT_EQ(commands().back().data_address, 0x103u);
  EXPECT_EQ(commands().back().data_length, 5u);
  // The partition number travels in cmd_para.
  EXPECT_EQ(commands().back().cmd_para, 1u);
  EXPECT_EQ(console_, "\r\n00000103:  A1 A2 A3 A4 A5\n");
  EXPECT_EQ(hints_, (std::vector<std::string>{"read storage 103"}));

  const std::string dump = path("part.bin");
  EXPECT_TRUE(run(CmdLine{std::string("sread"), std::string("0x103"), std::string("5"), std::string("1"), dump}));
  EXPECT_EQ(testkit::read_bytes(dump), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  // This summary prints time and speed with six decimals, where the one for mread uses two. The
  // text is compared exactly, so the two formats must stay apart.
  EXPECT_EQ(console_, "Zero divider: 0.000000\nRead storage disk 1 data to " + dump +
                          ", start: 0x103, length: 5, consume(s): 0.000000, speed(KB/s): 0.000000\n");
}

// Unlike mread, a failed sread adds no failure hint: the opening hint stands alone and only the
// false result tells of the failure. A buffer in the place of the file name is refused by an
// exception before any command is sent.
TEST_F(FlashtalkTransfers, AFailedSreadIsSilentAndABufferTargetRefused) {
  hints_.clear();
  device().inject(vrdlsim::Fault::short_data(VRDL_READ_STORAGE, 2));
  EXPECT_FALSE(call(&Flashtalk::Read_Stub_Storage, ParaList{text("sread"), num(0), num(8), num(0)}));
  EXPECT_EQ(hints_, (std::vector<std::string>{"read storage 0"}));
  EXPECT_EQ(console_, "");
  const auto before = commands().size();
  EXPECT_EQ(thrown_by([&] {
              call(&Flashtalk::Read_Stub_Storage, ParaList{text("sread"), num(0), num(8), num(0), Para(Bytes(8))});
            }).text,
            "sread: save_file must be a file name");
  EXPECT_EQ(commands().size(), before);
}

// --- swrite and the record of written regions ------------------------------------------

TEST_F(FlashtalkTransfers, SwriteRecordsEachRegionWithTheCrcOfTheBytesSent) {
  const std::string file = path("app.bin");
  const Bytes data = pattern(10, 5);
  testkit::write_bytes(file, data);
  EXPECT_TRUE(run(CmdLine{std::string("swrite"), std::string("0x100"), std::string("1"), file}));
  EXPECT_EQ(device().partition(1).read(0x100, 10), data);
  EXPECT_EQ(hints_, (std::vector<std::string>{"write storage 100"}));
  EXPECT_EQ(console_,
            "Zero divider: 0.000000\nWrite storage disk 1, start: 0x100, length: 10, consume(s): 0.00, "
            "speed(KB/s): 0.00\n");

  // The same bytes as a buffer give the same record; regions keep their order.
  EXPECT_TRUE(run(CmdLine{std::string("swrite"), std::string("0x4000"), std::string("0"), data, std::string("7")}));
  const Bytes big = pattern(5000, 9);
  EXPECT_TRUE(run(CmdLine{std::string("swrite"), std::string("0x8000"), std::string("1"), big}));
  EXPECT_EQ(host_.writed_data_list,
            (std::vector<WritedData>{{1, 0x100, 10, crc_of(data)}, {0, 0x4000, 10, crc_of(data)},
                                     {1, 0x8000, 5000, crc_of(big)}}));
  // The device computes the same CRC over what it stored.
  EXPECT_EQ(device().partition(1).crc32(0x8000, 5000), crc_of(big));
  EXPECT_EQ(crc_of(data), Flashtalk::calc_file_crc32(file));
}

// A region may enter the record only when its whole transfer succeeded. Here the fault hits the
// second chunk, so part of the data has already been accepted when the write fails, and the list
// must still stay empty.
TEST_F(FlashtalkTransfers, AFailedSwriteRecordsNothing) {
  device().inject(vrdlsim::Fault::error_status(VRDL_WRITE_STORAGE, 2));  // the second chunk
  EXPECT_FALSE(call(&Flashtalk::Write_Stub_Storage, ParaList{text("swrite"), num(0x1000), num(1), Para(pattern(5000))}));
  EXPECT_EQ(hints_, (std::vector<std::string>{"write storage 1000", "Write storage disk: 1, start: 0x1000 FAIL"}));
  EXPECT_TRUE(host_.writed_data_list.empty());
  const std::string missing = path("nothing.bin");
  EXPECT_EQ(thrown_by([&] { run(CmdLine{std::string("swrite"), std::string("0"), std::string("1"), missing}); }).text,
            "File " + missing + " NOT exist!");
  // A missing file stops the command with an exception, which must not leave a record either.
  EXPECT_TRUE(host_.writed_data_list.empty());
}

// --- serase ----------------------------------------------------------------------------------

TEST_F(FlashtalkTransfers, SeraseWaitsPerMiBAndDefaultsEmptyParameters) {
  constexpr long long MiB = 1 << 20;
  device().partition(0).write(0, pattern(16));
  struct Case {
    CmdLine line;
    // These are the values expected on the wire, not those typed. They differ in the last case,
    // where the length 0 is sent as 1.
    long long start, length, partition;
    // The longest read time-out expected while the erase runs, in seconds.
    double wait;
  };
  const std::vector<Case> cases = {
      {CmdLine{std::string("serase"), std::string("0x1000"), std::to_string(3 * MiB), std::string("0")}, 0x1000,
       3 * MiB, 0, 15},
      {CmdLine{std::string("serase"), std::string("0"), std::to_string(MiB / 2), std::string("1")}, 0, MiB / 2, 1, 10},
      {CmdLine{std::string("serase"), std::string("0"), std::string("0xFFFFFFFF"), std::string("0")}, 0, 0xFFFFFFFF, 0,
       100},
      {CmdLine{std::string("serase"), std::string("0"), std::string("0"), std::string("0")}, 0, 1, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    hints_.clear();
    // Counting the reads before the command keeps the waits of earlier cases, which may be longer,
    // out of the maximum.
    const auto first_read = sim_.transport.reads().size();
    EXPECT_TRUE(run(c.line));
    EXPECT_EQ(commands().back().vrdl_cmd, VRDL_ERASE_STORAGE);
    EXPECT_EQ(commands().back().data_address, static_cast<std::uint32_t>(c.start));
    EXPECT_EQ(commands().back().data_length, static_cast<std::uint32_t>(c.length));
    EXPECT_EQ(commands().back().cmd_para, c.partition);
    // 3 MiB wait 15 s. Half a MiB and the single byte hold no whole MiB and wait 10 s. 0xFFFFFFFF
    // holds 4095 whole MiB and is held at 100 s.
    EXPECT_EQ(longest_wait_since(first_read), c.wait);
    // The hint gives the start in hex without a prefix, while the console line below writes it
    // with 0x.
    EXPECT_EQ(hints_, (std::vector<std::string>{fmt::sprintf("erase storage %x", c.start)}));
    EXPECT_EQ(console_, fmt::sprintf("Erase Storage disk %d, start : 0x%x, length: %d!\n", c.partition, c.start, c.length));
  }
  EXPECT_EQ(device().partition(0).read(0, 1), Bytes{0xFF});  // the last case erased one byte
}

// An error status from the device comes back as false when the handler is called directly. Through
// a command line, a refused erase ends in an exception instead.
TEST_F(FlashtalkTransfers, SeraseGivesTheDevicesAnswer) {
  device().inject(vrdlsim::Fault::error_status(VRDL_ERASE_STORAGE));
  EXPECT_FALSE(call(&Flashtalk::Erase_Storage, ParaList{text("serase"), num(0), num(16), num(0)}));
  EXPECT_EQ(thrown_by([&] { run(CmdLine{std::string("serase"), std::string("0"), std::string("16"), std::string("9")}); })
                .text,
            "OPERATION FAIL");  // the device has no partition 9
}

}  // namespace
}  // namespace vrdl
