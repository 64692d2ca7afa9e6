// Writes the seed corpora of the fuzz targets into OUT/<target>/: device
// output framed by the link's own sender, the download commands' good
// exchanges, the USB mode switch's status replies, download scripts, vrdl-pack
// manifests with the images and small package files built from them, XML
// documents, and configuration-item files and firmware descriptions.
// Usage: fuzz_seeds OUT
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/clock.h"
#include "fuzz_support.h"
#include "Checkmill/numassist.h"
#include "command_ops.h"
#include "Imgcraft/segment_image.h"
#include "fuzz_transport.h"
#include "Imgcraft/item_file.h"
#include "Imgcraft/sdfs_image.h"
#include "linkwire/linkwire.h"
#include "modeflip/modeflip.h"
#include "package_wrap.h"
#include "tomewell/package_builder.h"

using namespace vrdl;
namespace fs = std::filesystem;

namespace {

// Root of the corpora. main sets it before it calls a seed writer, because put builds its paths
// from it; left empty, the paths would fall under the current directory.
fs::path g_out;

// The file name is the seed's only identity: a second put with the same target and name truncates
// the first, so names must differ within a target. A rerun into the same OUT replaces its files
// but leaves those whose seeds have since been renamed or dropped.
void put(const std::string& target, const std::string& name, const Bytes& data) {
  fs::create_directories(g_out / target);
  std::ofstream out(g_out / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A braced part is a list of byte values, not a count and a fill: {2, 31} adds the two bytes 2 and
// 31, while Bytes(3, 9) adds three nines.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Frames packets as the device sends them, with the link's own framer.
class Framer {
 public:
  // The transport gets no device bytes, since this link only sends. Replacing link_.write diverts
  // what it sends into out_, and returning the full size tells the link that the whole packet went
  // out. The lambda holds `this`, so a Framer must stay where it was built and not be copied or
  // moved.
  Framer() : transport_({}, clock_, false), link_(fuzz::quiet_logger()) {
    link_.interface_register(transport_);
    link_.load_math_lib(VRDL_BIN_DIR);
    link_.write = [this](ByteView b) {
      out_.insert(out_.end(), b.begin(), b.end());
      return static_cast<long long>(b.size());
    };
  }
  // Clearing out_ first means the result holds this packet alone, and returning a copy lets the
  // next call reuse the buffer. Calls inside one braced list run from left to right, so
  // cat({f.packet(...), f.packet(...)}) keeps the packets in the order written.
  Bytes packet(int protocol, const Bytes& payload, std::uint8_t type = UART_PACKET_TYPE_DATA) {
    out_.clear();
    link_.send_uart_data_packet(payload, payload.size(), protocol, type, false);
    return out_;
  }
  // Puts the fundamental type in the high byte of the protocol number and the command in the low
  // one.
  Bytes command(int cmd, const Bytes& payload = {}) { return packet(LINKWIRE_TYPE_FUNDAMENTAL * 256 + cmd, payload); }
  // The link builds the response itself; it reaches out_ through the same replaced write, so the
  // clear is needed here too.
  Bytes response(int status) {
    out_.clear();
    link_.send_response(status);
    return out_;
  }

 private:
  // Declared before transport_ because members are initialised in declaration order and transport_
  // is handed this clock.
  FakeClock clock_;
  fuzz::FuzzTransport transport_;
  Linkwire link_;
  Bytes out_;
};

// Low byte first: 921600 is 0x000E1000 and becomes 00 10 0E 00.
Bytes le32(std::uint32_t v) {
  Bytes b;
  append_le32(b, v);
  return b;
}

// Bytes modulo 256 in steps of 37: seed 1 gives 1, 38, 75 and, at index 7, 260 - 256 = 4. As 37 is
// odd, a sequence repeats only after 256 bytes, so lost or swapped pieces show. Callers pass
// different seeds to tell packets apart.
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + seed);
  return b;
}

// Covers operations 0 to 24 of the link_receive target, at least one seed each. Unlike
// command_seeds, nothing is run here to prove that a seed succeeds, so a change in the target's
// numbering has to be carried over by hand.
void link_seeds() {
  Framer f;
  LINKWIRE_INFO_T info;
  info.minor_version = 0x21;
  info.major_version = 0x01;
  info.retry_count = 3;
  info.timeout = 500;
  info.tx_max_payload = 256;
  info.rx_max_payload = 512;
  const int data_protocol = LINKWIRE_TYPE_VRDL | (UART_PACKET_TYPE_DATA << 8);
  const Bytes ok = f.response(LINKWIRE_OK);
  const Bytes busy = f.response(LINKWIRE_BUSY);
  // Byte 0: op << 2 | mode (0 framed, 1 transparent, 2 reliable); byte 1:
  // payload maxima 1024/1024, three tries.
  auto seed = [&](const std::string& name, int op, int mode, const Bytes& device) {
    // The operation takes the upper six bits, so it can be 63 at most. Operation 10 in mode 2
    // gives 10 * 4 + 2 = 42.
    put("link_receive", name, cat({Bytes{static_cast<std::uint8_t>(op << 2 | mode), 0x20}, device}));
  };
  // The console text puts the packet's first byte at offset 9 instead of 0, so the reader meets
  // foreign bytes before a head.
  seed("head_after_console", 0, 0, cat({to_bytes("boot ok\r\n"), f.command(UART_CONNECT)}));
  seed("head_payload", 1, 0, f.packet(data_protocol, pattern(40, 1)));
  seed("fundamental_info", 2, 0, f.command(UART_REPORT_PROTOCOL_INFO, info.encode()));
  seed("response_ok", 3, 0, ok);
  seed("response_after_iso", 3, 0,
       cat({f.packet(LINKWIRE_TYPE_VRDL | (UART_PACKET_TYPE_ISO << 8), pattern(8, 2), UART_PACKET_TYPE_ISO), ok}));
  seed("device_connect", 4, 0, f.command(UART_CONNECT));
  seed("device_info", 5, 0, f.command(UART_REPORT_PROTOCOL_INFO, info.encode()));
  seed("device_open", 6, 0, f.command(UART_OPEN_PROTOCOL, le32(LINKWIRE_TYPE_VRDL)));
  seed("device_baudrate", 7, 0, f.command(UART_SET_BAUDRATE, le32(921600)));
  seed("device_inquiry", 8, 0, f.command(UART_INQUIRY_STATUS));
  seed("data_packet", 9, 0, cat({f.command(UART_INQUIRY_STATUS), f.packet(data_protocol, pattern(100, 3))}));
  // Three packets of 300, 300 and 200 bytes make 800, the same total as the transparent and
  // reliable seeds below, which carry their bytes without packets.
  seed("payload_framed", 10, 0,
       cat({f.packet(data_protocol, pattern(300, 4)), f.packet(data_protocol, pattern(300, 5)),
            f.packet(data_protocol, pattern(200, 6))}));
  seed("payload_transparent", 10, 1, pattern(800, 7));
  seed("payload_reliable", 10, 2, pattern(800, 8));
  const Bytes iso = f.packet(LINKWIRE_TYPE_VRDL | (UART_PACKET_TYPE_ISO << 8), pattern(60, 9), UART_PACKET_TYPE_ISO);
  seed("iso_packet", 11, 0, iso);
  seed("iso_payload", 12, 0, iso);
  seed("open", 13, 0,
       cat({f.command(UART_CONNECT), f.command(UART_REPORT_PROTOCOL_INFO, info.encode()),
            f.command(UART_OPEN_PROTOCOL, le32(LINKWIRE_TYPE_VRDL))}));
  seed("connect", 14, 0, cat({ok, ok}));
  seed("baudrate", 15, 0, ok);
  seed("payload_size", 16, 0, ok);
  seed("transparent_switch", 17, 0, ok);
  seed("inquiry_busy", 18, 0, busy);
  // Two busy answers come before the good one, so a single poll is not enough to reach it.
  seed("not_busy", 19, 0, cat({busy, busy, ok}));
  seed("shell", 20, 0, to_bytes("reset\r\n> "));
  seed("tool", 21, 0, cat({to_bytes("tool\r\n"), ok}));
  seed("disconnect", 22, 0, ok);
  seed("reboot", 23, 0, ok);
  seed("transfer", 24, 0,
       cat({f.command(UART_CONNECT), f.packet(data_protocol, pattern(300, 10)), ok,
            f.command(UART_SET_PAYLOAD_SIZE, cat({le32(256), le32(256)})), f.packet(data_protocol, pattern(300, 11)),
            f.response(LINKWIRE_DATA_CHECK_FAIL), f.command(USP_TRANSPARENT_SWITCH, le32(1)), pattern(300, 12), ok}));
  seed("transfer_transparent", 24, 1, cat({pattern(600, 13), ok, ok}));
}

// One good exchange per download command, framed and transparent: the
// link's acknowledgement of each packet the host sends, then the device's
// response record or data. Each is run once here and must succeed.
void command_seeds() {
  Framer f;
  const int protocol = LINKWIRE_TYPE_VRDL << 8;
  const Bytes ack = f.response(LINKWIRE_OK);
  // The magic is at offset 0 and the status at offset 3, the places where the command_response
  // target looks for a good record.
  const Bytes good = {CMDLANE_RESPONSE_MAGIC, 0, 0, VRDL_STATUS_OK};
  // Indexed by operation, so the order must follow the cases of run_command. The names also become
  // the seeds' file names.
  const char* names[fuzz::kCommandOperations] = {
      "read_memory", "write_memory", "read_storage", "write_storage", "erase_storage", "init_storage",
      "set_clock", "storage_ioctl", "read_storage_info", "read_chipid", "get_cmd_feature", "get_version",
      "call_function", "switch_function", "disconnect", "report_result"};
  for (int op = 0; op < fuzz::kCommandOperations; ++op) {
    // Operations 1 and 3 are the two writes, whose data go out in chunks with a response record
    // for each chunk.
    const bool chunked = op == 1 || op == 3;
    // Writes: 300 bytes in chunks of 256; reads: 16 bytes. Link maxima 1024.
    const int length_index = chunked ? 2 : 1;
    // The length and the chunk size come from the tables that run_command_input reads, by the same
    // indices that go into byte 1 below. If the two drift apart, the number of replies no longer
    // fits the exchange.
    const std::size_t length = fuzz::kCommandLengths[length_index];
    const std::size_t chunk = fuzz::kCommandChunks[1];
    for (int mode : {0, 1}) {
      const bool framed = mode == 0;
      // In transparent mode there are no packets, so the four bytes of the record stand bare, and
      // the acknowledgements below are left out as well.
      const Bytes reply = framed ? f.packet(protocol, good) : good;
      Bytes device;
      auto add = [&device](const Bytes& b) { device.insert(device.end(), b.begin(), b.end()); };
      if (chunked) {
        // For 300 bytes in chunks of 256 this runs at 0 and 256, giving two replies, the second
        // for the last 44 bytes.
        for (std::size_t done = 0; done < length; done += chunk) {
          if (framed) add(cat({ack, ack}));  // the command, the chunk
          add(reply);
        }
      } else if (op == 7) {
        if (framed) add(cat({ack, ack}));  // the command, its data
        add(reply);
      } else if (fuzz::ends_with_response(op)) {
        // A single acknowledgement is enough, as the command is the only packet the host sends
        // here.
        if (framed) add(ack);
        add(reply);
      } else {
        if (framed) add(ack);
        // Commands that read data end with the data itself and no response record: 16 bytes,
        // patterned by the operation number so that the seeds differ.
        add(framed ? f.packet(protocol, pattern(length, static_cast<unsigned>(op))) : pattern(length, static_cast<unsigned>(op)));
      }
      // Byte 1 packs the length index, chunk index 1 and maxima index 2. A write gives 2 + 4 + 32
      // = 0x26, which reads back as 300 bytes, chunks of 256 and maxima of 1024; the other
      // commands give 0x25, for 16 bytes.
      const Bytes input = cat({Bytes{static_cast<std::uint8_t>(op << 2 | mode),
                                     static_cast<std::uint8_t>(length_index | 1 << 2 | 2 << 4)},
                               device});
      // The seed goes through the fuzz target's own runner before it is written. A failure ends
      // the program with status 1; the seeds put so far stay on disk and the later writers do not
      // run.
      if (!fuzz::run_command_input(input.data(), input.size())) {
        std::fprintf(stderr, "fuzz_seeds: the %s seed (mode %d) is no good exchange\n", names[op], mode);
        std::exit(1);
      }
      put("command_response", std::string(names[op]) + (framed ? "" : "_transparent"), input);
    }
  }
}

// Status replies of the USB mode switch: both good, and each way of a bad
// one (byte 0: bits 2-7 the stub's length in words less one, bits 0-1 the
// short write).
void mode_switch_seeds() {
  // A reply begins with the signature USBS and has its result in byte 12; zero is the good one.
  // The other bytes stay zero.
  auto status = [](std::uint8_t result) {
    Bytes r(kStatusReplySize, 0);
    std::copy_n("USBS", 4, r.begin());
    r[12] = result;
    return r;
  };
  auto seed = [](const std::string& name, std::uint8_t head, const Bytes& replies) {
    put("mode_switch", name, cat({Bytes{head}, replies}));
  };
  const Bytes ok = status(0);
  // 7 << 2 stands for a stub of eight words with no short write.
  seed("both_good", 7 << 2, cat({ok, ok}));
  seed("download_failed", 7 << 2, cat({status(1), ok}));
  seed("run_failed", 7 << 2, cat({ok, status(2)}));
  Bytes wrong = ok;
  // Changes the signature from USBS to USBC and leaves the result good, so only the signature can
  // be at fault.
  wrong[3] = 'C';
  seed("wrong_signature", 0, cat({wrong, ok}));
  // Nine bytes end before the result in byte 12, and no second reply follows.
  seed("short_reply", 0, Bytes(ok.begin(), ok.begin() + 9));
  // 63 << 2 | 2 is 254: the longest stub, 64 words, with 2 in the short-write bits.
  seed("short_stub_write", 63 << 2 | 2, cat({ok, ok}));
  seed("short_run_write", 3, cat({ok, ok}));
}

void script_seeds() {
  auto seed = [](const std::string& name, const std::string& text) { put("script_reader", name, to_bytes(text)); };
  seed("basic", "// download script\nversion\nsinit\nsclock 24000000\nid 3\n"
                "serase 0 0x0 0x10000\nswrite 0 0x0 app.bin\nsread 0 0x0 0x100\n");
  seed("settings", "; link settings\nbaudrate = 921600\npayload = 512\ntransparent=1\nmwrite 0x20000000 data.bin\n");
  seed("comments", "# comment\n\n   \t\nmread 0x20000000 0x40 out.bin\ncall 0x20000001\nreport 16\nrinfo 1 8\n");
  // Numbers at the edge of the syntax: a leading zero, a prefix without digits, a negative binary
  // number, an octal one too long for 64 bits and a signed hexadecimal one.
  seed("bad_numbers", "mread 08 0x\nsclock -0b101\nid 0o777777777777777777777777\nswitch +0x1F\n");
  seed("crlf", "version\r\nioctl 3 00ff\r\ndisconnect 1 2\r\nfoo=bar=baz\r\n");
}

void package_seeds() {
  const fs::path dir = fs::temp_directory_path() / "vrdl-fuzz-seeds";
  // Clears what a run that stopped halfway may have left under this fixed name; the call at the
  // end removes this run's own files.
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  {
    // The manifests refer to these files, so they must exist before the first build. Streaming a
    // literal stops at a NUL, and this one has none, so its eight bytes are written whole.
    std::ofstream(dir / "bin" / "app.bin", std::ios::binary) << "\xde\xad\xbe\xef\x01\x02\x03\x04";
    std::ofstream(dir / "key.bin", std::ios::binary) << "KEY";
  }
  // Each name labels three seeds and two package files. The first manifest has cells of each kind
  // and rows out of order. The third has table names with quotes and SQL text in them, which must
  // remain names: quote_identifier turns we"ird into "we""ird".
  const std::vector<std::pair<std::string, std::string>> manifests = {
      {"standard", R"({"label": "demo package",
  "tables": {"CHIP_NAME": [["KMV4410"]], "ORDERED": [[2, "x"], [1, "y"]],
    "KINDS": [[0, 42, 2.5, "text", null, {"blob_hex": "00ff10"}, {"blob_file": "key.bin"}, ""]],
    "EMPTY": {"columns": 2, "rows": []},
    "MIXED": [[1, "integer"], ["1", "text"], [1.0, "real"], [null, "null"], [{"blob_hex": "31"}, "blob"]]},
  "files": [{"path": "bin/app.bin", "name": "app.bin", "label": "BIN", "note": "main image"}, {"path": "key.bin"}]})"},
      {"minimal", R"({"label": "", "tables": {}, "files": []})"},
      {"quoted_names", R"({"label": "q", "tables": {"we\"ird": [[7]], "x\"; DROP TABLE \"FileTable\"; --": [[8]]},
  "files": [{"path": "bin/app.bin", "name": "a\"b.bin"}]})"},
      {"storage", R"({"label": "storage", "tables": {"STORAGE": [[3, "c", 30], [1, "a", 10], [2, "b", 20]],
  "CHIP_ID": [[4410, "rom A"]]}, "files": [{"path": "bin/app.bin"}]})"},
  };
  for (const auto& [name, text] : manifests) {
    // Byte 0 tells the package_loader target what follows: 0 a manifest, 1 a database image, 2 a
    // whole package file.
    put("package_loader", "manifest_" + name, cat({Bytes{0}, to_bytes(text)}));
    std::ofstream(dir / "manifest.json") << text;
    const fs::path pkg = dir / (name + ".pkg");
    tomewell::build_package(dir / "manifest.json", pkg);
    // The image, and a package with small pages around it.
    sqlite3* db = nullptr;
    sqlite3_open_v2(pkg.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM package_image WHERE id = 1", -1, &st, nullptr);
    Bytes image;
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
      // The blob's memory belongs to the statement and is gone after sqlite3_finalize, so it is
      // copied first. The statement is finalized before the close because sqlite3_close refuses a
      // connection that still has one.
      image.assign(p, p + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    put("package_loader", "image_" + name, cat({Bytes{1}, image}));
    const fs::path small = dir / (name + ".small.pkg");
    fuzz::wrap_image(image, name, {{"app.bin", pattern(200, 1)}, {"key.bin", to_bytes("KEY")}}, small.string());
    std::ifstream in(small, std::ios::binary);
    // Stream-buffer iterators take the bytes raw, without skipping whitespace. The extra
    // parentheses keep the line from being parsed as a function declaration.
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    put("package_loader", "package_" + name, cat({Bytes{2}, file}));
  }
  fs::remove_all(dir);
}

void xml_seeds() {
  auto seed = [](const std::string& name, const std::string& text) { put("xml", name, to_bytes(text)); };
  seed("config", "<?xml version='1.0' encoding='UTF-8'?>\n<config>\n  <port name=\"COM3\" baud=\"921600\"/>\n"
                 "  <image path=\"app.bin\">text &amp; more</image>\n</config>\n");
  seed("nested", "<a><b><c x='1'>t</c>tail<d/></b><!-- c --><?pi x?><e>&#x41;&lt;&gt;</e></a>");
  seed("attributes", "<r a=\"line&#10;break\" b='tab&#9;' c=\"&quot;q&quot;\"><s>  </s></r>");
  // The length is explicit because the text contains NULs: two bytes of byte order mark and four
  // characters of two bytes make 10. Without it the string would end after the '<'.
  seed("bom_utf16", std::string("\xff\xfe<\0r\0/\0>\0", 10));
  // Holds both a CR LF pair and a lone CR, the two line ends that an XML parser has to turn into
  // LF.
  seed("cdata", "<r><![CDATA[<raw> & stuff]]>\r\n<x>\r</x></r>");
}

// LZ4 compressed images made by the writer (byte 0 = 0), and
// firmware bytes for the round trip (byte 0 = 2 or 3, byte 1 the unit).
void image_seeds() {
  Numassist math(fuzz::quiet_logger());
  math.Load_C_Lib(VRDL_BIN_DIR);
  // The codecs belong to math and are filled by the load above, so math must live as long as they
  // are used.
  const NumassistCodecs& c = math.codecs();
  Bytes firmware;
  // Mixes runs of 96 equal bytes with varied ones: each 40 rounds add 96 + 80 = 176 bytes. Round
  // 320 starts at 1408 and ends at 1506, which is no multiple of 32, so expansion has to pad to
  // 1536.
  for (int i = 0; firmware.size() < 1500; ++i) {
    if (i % 40 == 0) firmware.insert(firmware.end(), 96, 0xFF);
    firmware.push_back(static_cast<std::uint8_t>(i * 7 % 23));
    firmware.push_back(static_cast<std::uint8_t>(0xE0 | (i % 5)));
  }
  // From units much smaller than the firmware to one that holds it whole.
  for (std::uint32_t unit : {256u, 1024u, 16384u}) {
    SegmentCompressor lz4{{"lib_entry1_c", c.lib_entry1_c}, {"lib_entry1_d", c.lib_entry1_d}, unit};
    put("compressed_image", "lz4_unit" + std::to_string(unit),
        cat({{0}, compress_segments(lz4, firmware, fuzz::quiet_logger())}));
  }
  const SegmentCompressor unverified{{"lib_entry1_c", c.lib_entry1_c}, {}, 16384};
  put("compressed_image", "lz4_empty", cat({{0}, compress_segments(unverified, {}, fuzz::quiet_logger())}));
  // The unit is 16 * (1 + byte 1): 512 here, and 64 for the zlib seed.
  put("compressed_image", "round_trip_lz4", cat({{2, 31}, firmware}));
  put("compressed_image", "round_trip_zlib", cat({{3, 3}, firmware}));
  // 21 bytes with the smallest unit, 16: the target expects them back followed by 11 zeros, 32
  // bytes in all.
  put("compressed_image", "round_trip_tail", cat({{2, 0}, Bytes(firmware.begin(), firmware.begin() + 21)}));
}

// Existing SDFS images as the builder and the appender write them, with a
// few new members before them.
void sdfs_seeds() {
  auto image_of = [](SdFileList members) {
    return build_sdfs_image(members, 32, fuzz::quiet_logger()).value();
  };
  const Bytes one = image_of({{"a.bin", Bytes{1, 2, 3, 4, 5}, 5}});
  const Bytes two = image_of({{"a.bin", Bytes(40, 7), 40}, {"tone_prompt_1", Bytes(3, 9), 3}});
  SdFileList more{{"b.bin", Bytes{10, 11, 12}, 3}};
  // An image that has already been appended to, so that the target appends to the appender's own
  // output as well as the builder's.
  const Bytes extended = append_sdfs_image(two, more, 32, fuzz::quiet_logger());
  put("sdfs_append", "one_member", cat({Bytes{1, 5}, one}));
  put("sdfs_append", "two_members", cat({Bytes{2, 8, 33}, two}));
  put("sdfs_append", "extended", cat({Bytes{7, 1, 2, 3}, extended}));
  put("sdfs_append", "empty_list", cat({Bytes{0}, one}));
  Bytes bare(64, 0);
  bare[16] = 64;
  put("sdfs_append", "no_members", cat({Bytes{1, 32}, bare}));
}

// Item files made by the writer from an empty image; descriptions as text.
void config_items_seeds() {
  // The smallest old image: a signature and, at offset 12, the value 16, which is the length of
  // this bare head.
  Bytes empty(16, 0);
  std::copy_n("CFGITEMS", 8, empty.begin());
  put_le16(empty.data() + 12, 16);
  // The loop takes the pairs by reference and `items` lives until the call returns, so the list
  // may refer to the data instead of owning them.
  auto with = [&](std::vector<std::pair<ConfigItemPlace, Bytes>> items) {
    std::vector<ItemToInsert> list;
    for (const auto& [place, data] : items) list.push_back({"ITEM", place, data});
    return insert_config_items(empty, list, 4, {});
  };
  const Bytes defaults = with({{{5, 0, 64}, Bytes(64, 0x11)}, {{9, 0, 4}, {1, 2, 3, 4}}});
  // Places are block id, offset and length. The first lies inside the 64 bytes of block 5; the
  // second covers 62 to 65 and so runs two bytes past its end; the third covers the middle two of
  // block 9's four bytes.
  const Bytes patches = with({{{5, 40, 4}, {0x00, 0x10, 0x0E, 0x00}}, {{5, 62, 4}, {9, 9, 9, 9}}, {{9, 1, 2}, {7, 7}}});
  // Mode 0: byte 1 puts the split just after the default file.
  const auto split = static_cast<std::uint8_t>(defaults.size() * 255 / (defaults.size() + patches.size()));
  put("config_items", "files", cat({{0, split}, defaults, patches}));
  // Byte 0 is 3, which modulo 3 is mode 0 again. The patch file is cut off after 20 bytes.
  put("config_items", "files_short", cat({{3, 200}, defaults, Bytes(patches.begin(), patches.begin() + 20)}));
  // Mode 1: alignment 16, two items, then the old image.
  put("config_items", "writer", cat({{1, 15, 2}, {7, 2, 0, 4, 0, 2}, {0xFF, 0xFF, 0x0F, 0x08, 0x00, 9}, defaults}));
  // Alignment 64 and one item with offset 0x1000, which needs a 13th bit, length 0 and one byte of
  // data. If the writer refuses it, the target just returns.
  put("config_items", "writer_wide", cat({{1, 63, 1}, {1, 0, 0x10, 0, 0, 1}, empty}));
  auto text = [](const std::string& t) { return cat({{2}, to_bytes(t)}); };
  // fw0_param, app.bin and BOOT are among the values the target looks up by name, file name and
  // type, so these lookups have something to match.
  put("config_items", "description",
      text("<firmware><descirption> demo </descirption><disk_size>0x100000</disk_size>"
           "<firmware_version><major>1</major></firmware_version><partitions><partition><name>fw0_param</name>"
           "<file_name>param.bin</file_name><size>0x1000</size></partition><partition><name>a</name>"
           "<file_name>app.bin</file_name><type>BOOT</type></partition></partitions></firmware>"));
  // Eight zero bytes follow the closing tag, as in a description stored in a padded area.
  put("config_items", "description_nul", cat({text("<r><partitions/><descirption/></r>"), Bytes(8, 0)}));
}

}  // namespace

// Exit status 2 means wrong usage, and 1 comes from a command seed that failed its trial run. The
// writers share only g_out, so their order matters just for what is already on disk when one of
// them stops the program.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  g_out = argv[1];
  link_seeds();
  command_seeds();
  mode_switch_seeds();
  script_seeds();
  package_seeds();
  xml_seeds();
  image_seeds();
  sdfs_seeds();
  config_items_seeds();
  return 0;
}
