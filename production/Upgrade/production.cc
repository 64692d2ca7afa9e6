#include "Upgrade/production.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/error.h"
#include "flashtalk/dump_guard.h"
#include "flashtalk/int_token.h"
#include "flashtalk/script_text.h"

namespace vrdl {

namespace fs = std::filesystem;
using namespace upgrade_script;
using partition_guard::KeptPartition;
using partition_guard::PartitionRange;

namespace {

// The size of a host file that an swrite names without a dot.
std::optional<std::uint64_t> host_file_size(const std::string& name) {
  std::error_code ec;
  if (!fs::is_regular_file(name, ec)) return std::nullopt;
  const auto size = fs::file_size(name, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

Production::Production(std::string fw_path, int index, Logger& log)
    : BaseImgcraft(std::move(fw_path), index, log),
      status_(log, [this](const std::string& hint_str) { SHOW(MSG_STATUS, hint_str); }) {
  // The log is written while the product script's dumps are: none may be it.
  run_files->add_output("log file", log.file_path());
  upgrade_cmd_dict = {
      {"vrdl_switch", [this](const ScriptParams& p) { return Vrdlserver_Switch(p); }},
      {"renew_flash_id", [this](const ScriptParams& p) { return Renew_Flash_ID(p); }},
      {"sinit", [this](const ScriptParams& p) { return Init_Storage(p); }},
      {"swrite", [this](const ScriptParams& p) { return Write_Storage(p); }},
      {"clear_history", [this](const ScriptParams& p) { return Clear_History_Data(p); }},
  };
}

Production::~Production() {
  try {
    Production::close();
  } catch (...) {
    // Destruction never raises.
  }
}

void Production::close() {
  exit_show_process();
  // With the loader mode the package stays open for the loader's run; the
  // base destructor still releases it when the object goes.
  if (!vrdl_qmx_mode) BaseImgcraft::close();
}

std::unique_ptr<Flashtalk> Production::make_session() {
  auto session = std::make_unique<Flashtalk>(LOG);
  session->run_files = run_files;
  return session;
}

void Production::progress_hint(int nPercent) {
  if (fw_op_lib) fw_op_lib->Py_UpdateProgress(device_index, nPercent);
}

// ---- Download script translation

VrdlCmdList Production::Vrdlserver_Switch(const ScriptParams& para) {
  if (!para.empty()) throw Error("vrdl_switch: takes no parameters", "ValueError");
  // Without a connection object the plain VRDLS row is used, as for every connection type other
  // than USB.
  const std::string keyword = com_op && com_op->connect_type() == "USB" ? "VRDLS_U" : "VRDLS";
  FileParaResult stub = GetFilePara(keyword);
  if (!stub.row)
    throw Error(fmt::format("vrdl_switch: the package has no {} row for the download-mode stub", keyword),
                "ValueError");
  const CellRow& row = *stub.row;
  if (row.size() < 3)
    throw Error(fmt::format("vrdl_switch: the {} row needs a stub file, a download address and a run address",
                            keyword),
                "ValueError");
  // An empty stub would be loaded and started as if it were one.
  if (!stub.data || stub.data->empty())
    throw Error(fmt::sprintf("File %s NOT exist!", cell_text(row[0], keyword + " column 0")));
  // Only the data is moved out of stub, so row stays usable for the two addresses below. The
  // command carries its own copy of the bytes.
  vrdls_data = std::move(stub.data);
  return {{std::string("vrdl_switch"), *vrdls_data, cell_text(row[1], keyword + " column 1"),
           cell_text(row[2], keyword + " column 2")}};
}

CmdLine Production::Verify_FW() { return {std::string("ioctl"), std::string("fw_check")}; }

VrdlCmdList Production::Renew_Flash_ID(const ScriptParams& para) {
  if (para.size() != 1) throw Error("renew_flash_id: takes one parameter, the storage id", "ValueError");
  const long long storage_id = param_int("renew_flash_id", para, 0, "storage id");
  const auto rows = ParamParam("STORAGE_ID_FILE", CellValue(storage_id), 2);
  // A storage id with no matching row is no error: the script line simply yields no command.
  if (!rows || rows->empty()) return {};
  const CellRow& row = rows->front();
  if (row.size() < 2)
    throw Error("renew_flash_id: a STORAGE_ID_FILE row needs a file and a load address", "ValueError");
  const std::string file_name = cell_text(row[0], "STORAGE_ID_FILE column 0");
  const long long load_address = cell_int(row[1], "STORAGE_ID_FILE column 1");
  // "0x%08x" of a value beyond 32 bits would send an address the device cannot have.
  if (load_address < 0 || load_address > 0xFFFFFFFFLL)
    throw Error(
        fmt::format("renew_flash_id: the STORAGE_ID_FILE load address {} is outside the 32-bit address space",
                    load_address),
        "ValueError");
  Bytes table = GetFWFile(file_name);
  if (table.empty()) throw Error(fmt::sprintf("ID file %s NOT exist!", file_name));
  // The address goes out as text of at least eight hex digits: 4096 becomes "0x00001000".
  return {{std::string("mwrite"), fmt::sprintf("0x%08x", load_address), std::move(table)}};
}

VrdlCmdList Production::Init_Storage(const ScriptParams& para) {
  return init_storage(para, erase_entire_storage, erase_state_);
}

VrdlCmdList Production::Write_Storage(const ScriptParams& para) {
  return write_storage(para, erase_state_, host_file_size);
}

std::optional<PartitionSpan> Production::partition_span(const std::string& partition_name) {
  const PartitionRecord& record = _get_partition_info("name", partition_name);
  const auto address = record.find("file_address");
  const auto size = record.find("size");
  // A span needs both fields; a record lacking either one counts as having no span.
  if (address == record.end() || size == record.end()) return std::nullopt;
  return PartitionSpan{address->second, size->second};
}

VrdlCmdList Production::Clear_History_Data(const ScriptParams& para) {
  if (!para.empty()) throw Error("clear_history: takes no parameters", "ValueError");
  VrdlCmdList group = clear_history(keep_factory_data, keep_user_data, partition_span("nvram_factory_rw"),
                                    partition_span("nvram_user"));
  // A partition that overlaps a kept one would take part of it with it.
  const std::vector<KeptPartition> kept = kept_partitions();
  for (const char* name : {"nvram_factory_rw", "nvram_user"}) {
    if ((name == std::string_view("nvram_factory_rw") ? keep_factory_data : keep_user_data)) continue;
    if (const auto own = partition_guard::range_of(_get_partition_info("name", name)))
      partition_guard::refuse_over_kept("clear_history: the erase of", *own, own->start, own->size, kept);
  }
  return group;
}

std::vector<KeptPartition> Production::kept_partitions() {
  std::vector<KeptPartition> kept;
  if (keep_factory_data)
    if (auto r = partition_guard::range_of(_get_partition_info("name", "nvram_factory_rw")))
      kept.push_back({std::move(*r), "KEEP_FACTORY_DATA"});
  if (keep_user_data)
    if (auto r = partition_guard::range_of(_get_partition_info("name", "nvram_user")))
      kept.push_back({std::move(*r), "KEEP_USER_DATA"});
  return kept;
}

void Production::guard_partition_write(const ScriptParams& para, const std::optional<std::string>& data_file,
                                       const VrdlCmdList& group) {
  if (para.size() < 3) return;
  const auto* address_text = std::get_if<std::string>(&para[0]);
  const auto address = address_text ? parse_int_literal(*address_text) : std::nullopt;
  if (!address || *address < 0) return;
  std::uint64_t size = 0;
  std::string file;
  if (const auto* data = std::get_if<Bytes>(&para[2])) {
    size = data->size();
    file = data_file.value_or("the data");
  } else {
    const auto found = host_file_size(std::get<std::string>(para[2]));
    if (!found) return;
    size = *found;
    file = std::get<std::string>(para[2]);
  }
  const std::vector<PartitionRange> ranges = partition_guard::partition_ranges(fw_xml_info_dict);
  const auto own = partition_guard::partition_at(ranges, static_cast<std::uint64_t>(*address));
  if (!own) return;
  if (const auto big = partition_guard::oversize(ranges, file, own->start, size)) {
    const std::string text = "swrite: " + big->text();
    LOG.error(text);
    SHOW(MSG_ERROR, text);
    oversize_file = big;
    throw Error("FW TOO BIG");
  }
  const std::vector<KeptPartition> kept = kept_partitions();
  for (const CmdLine& line : group) {
    const std::string& cmd = std::get<std::string>(line.front());
    if (cmd == "serase" && line.size() >= 3) {
      partition_guard::refuse_over_kept("swrite: the erase of", *own,
                                        static_cast<std::uint64_t>(token_to_int(line[1])),
                                        static_cast<std::uint64_t>(token_to_int(line[2])), kept);
    } else if (cmd == "swrite") {
      partition_guard::refuse_over_kept("swrite: the write of " + file + " to", *own, own->start, size, kept);
    }
  }
}

void Production::tell_whole_storage_erase() {
  if (whole_erase_told_ || !erase_state_.already_erase_storage || !keep_factory_data) return;
  whole_erase_told_ = true;
  const auto factory = partition_guard::range_of(_get_partition_info("name", "nvram_factory_rw"));
  const std::string taken =
      factory ? fmt::format("partition nvram_factory_rw ({})",
                            partition_guard::range_text(factory->start, factory->size))
              : std::string("the factory data");
  const std::string text = fmt::format(
      "ERASE_ENTIRE_STORAGE: the whole storage is erased, and with it {}, although the package keeps factory data "
      "(KEEP_FACTORY_DATA)",
      taken);
  LOG.warning(text);
  SHOW(MSG_ERROR, text);
}

Bytes Production::file_parameter(const std::string& cmd, const std::string& param) {
  const std::string base = base_name(param);
  // Rebuilt data takes precedence over the package's own file. An exact name is tried first, then
  // the first one that differs only in case.
  auto rebuilt = prebuild_filedata_dict.find(base);
  if (rebuilt == prebuild_filedata_dict.end()) {
    for (auto it = prebuild_filedata_dict.begin(); it != prebuild_filedata_dict.end(); ++it) {
      if (lower(it->first) == lower(base)) {
        LOG.warning(fmt::format("{}: {} is taken as the rebuilt file {}", cmd, param, it->first));
        rebuilt = it;
        break;
      }
    }
  }
  if (rebuilt != prebuild_filedata_dict.end()) {
    // Negative free_bytes is the overrun: -16 is reported as exceeding the partition by 16 bytes,
    // and the whole parse stops.
    if (rebuilt->second.free_bytes < 0) {
      LOG.error(
          fmt::sprintf("%s exceeds its partition by %d Bytes", rebuilt->first, -rebuilt->second.free_bytes));
      throw Error("FW TOO BIG");
    }
    // Read through a view: the held data stays as rebuilt, so a file named
    // twice is sent the same twice.
    return Amend_FW_Data(rebuilt->first, ByteView(rebuilt->second.data));
  }
  Bytes data = GetFWFile(base);
  // Empty data is an error only for commands that send it; for others the empty bytes go on to
  // Amend_FW_Data.
  if (data.empty() && sends_data(cmd)) throw Error(fmt::sprintf("File %s NOT exist!", base));
  return Amend_FW_Data(base, std::move(data));
}

VrdlCmdList Production::translate_line(const CmdLine& line) {
  const std::string& name = std::get<std::string>(line.front());
  ScriptParams para(line.begin() + 1, line.end());
  check_host_names(name, para);
  std::optional<std::string> data_file;
  if (para.size() >= 3)
    if (const auto* text = std::get_if<std::string>(&para[2]); text && names_file(*text)) data_file = base_name(*text);
  if (!is_read_command(name)) {
    for (CmdToken& token : para) {
      const std::string* text = std::get_if<std::string>(&token);
      if (text && names_file(*text)) token = file_parameter(name, *text);
    }
  }
  const auto command = upgrade_cmd_dict.find(name);
  if (command != upgrade_cmd_dict.end()) {
    VrdlCmdList group = command->second(para);
    if (name == "swrite") guard_partition_write(para, data_file, group);
    return group;
  }
  CmdLine out{line.front()};
  out.insert(out.end(), std::make_move_iterator(para.begin()), std::make_move_iterator(para.end()));
  return {std::move(out)};
}

void Production::VrdlScriptParse(const std::string& upgrade_ini_key) {
  vrdl_cmd_list.clear();
  erase_state_ = StorageEraseState{};

  const FileParaResult script = GetFilePara(upgrade_ini_key);
  if (!script.data)
    throw Error(fmt::format("{}: the package names no download script", upgrade_ini_key), "ValueError");
  const std::vector<ScriptLine> lines = PreparseScriptTextLines(script_text(*script.data));

  // A list that cannot run to its end must not start: a run that stops at
  // a typo in its fourth line has already erased the storage that the lines
  // before it prepared. Each line's commands, as the session would run
  // them, are checked by the session's own rules before anything is sent;
  // a line's first fault is told with the script's line number.
  std::vector<std::pair<std::size_t, std::string>> numbered;  // line number, fault
  std::set<std::size_t> faulty;                                // lines with a fault
  const auto fault = [&](std::size_t number, std::string text) {
    numbered.emplace_back(number, std::move(text));
    faulty.insert(number);
  };
  VrdlCmdList cmd_list;
  // Each translated line's first command, for its dumps below.
  std::vector<std::pair<std::size_t, std::size_t>> line_commands;  // line number, first index
  for (const ScriptLine& line : lines) {
    VrdlCmdList contribution;
    try {
      contribution = translate_line(line.tokens);
    } catch (const Error& e) {
      // A failure with a code of its own ("FW TOO BIG") keeps it.
      if (error_info.contains(e.what())) throw;
      if (partition_faults_only && e.kind() != partition_guard::kFaultKind) {
        LOG.debug(fmt::format("line {}: {} (not a partition fault; left to the upgrade)", line.number, e.what()));
        continue;
      }
      fault(line.number, fmt::format("line {}: {}", line.number, e.what()));
      continue;
    }
    std::vector<ScriptLine> translated;
    for (CmdLine& out : contribution)
      if (!out.empty()) translated.push_back(ScriptLine{line.number, std::move(out)});
    if (translated.empty()) continue;
    // The line's own rules here; its dumps against the run's files below.
    RunFiles line_only;
    for (std::string& f : Check_CMD_List(translated, line_only)) {
      if (partition_faults_only)
        LOG.debug(f + " (not a partition fault; left to the upgrade)");
      else
        fault(line.number, std::move(f));
    }
    line_commands.emplace_back(line.number, cmd_list.size());
    for (ScriptLine& out : translated) cmd_list.push_back(std::move(out.tokens));
  }
  // A read's dump file is taken as written: it must not be any file the run
  // reads (the package, the library, a file taken from beside the package by
  // any line). Checked once every line has been translated, so that a file
  // a later line takes is known.
  register_inputs(*run_files);
  if (lib_script) run_files->add_input("firmware-script library", *lib_script);
  for (std::size_t i = 0; i < line_commands.size(); ++i) {
    const std::size_t number = line_commands[i].first;
    if (faulty.count(number)) continue;
    const std::size_t end = i + 1 < line_commands.size() ? line_commands[i + 1].second : cmd_list.size();
    for (std::size_t c = line_commands[i].second; c < end; ++c) {
      try {
        flashtalk_detail::register_line_dump(*run_files, cmd_list[c]);
      } catch (const Error& e) {
        if (partition_faults_only)
          LOG.debug(fmt::format("line {}: {} (not a partition fault; left to the upgrade)", number, e.what()));
        else
          fault(number, fmt::format("line {}: {}", number, e.what()));
        break;
      }
    }
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> faults;
  for (auto& [number, text] : numbered) faults.push_back(std::move(text));
  tell_whole_storage_erase();
  if (!faults.empty()) {
    for (const std::string& shown : refusal_lines(faults)) SHOW(MSG_ERROR, shown);
    throw Error("OPERATION FAIL");
  }
  if (cmd_list.empty()) throw Error("NO valid upgrade command.");
  if (vrdl_qmx_mode) {
    const auto* last = std::get_if<std::string>(&cmd_list.back().front());
    if (last && *last == "disconnect") cmd_list.pop_back();
  }
  vrdl_cmd_list = std::move(cmd_list);
}

}  // namespace vrdl
