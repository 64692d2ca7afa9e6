// The dispatcher: one command line through the tables, with the lazy open of
// download mode and the parameter parsing of table commands.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "core/console.h"
#include "core/error.h"
#include "core/printable.h"
#include "flashtalk/flashtalk.h"
#include "flashtalk/para.h"

namespace vrdl {

using flashtalk_detail::as_para;
using flashtalk_detail::ascii_lower;

namespace {

// A text token as the operator reads it in a refusal: between single
// quotes, a quote and a backslash escaped so that the token's end is plain,
// and then the system's one rule for text from outside (core/printable.h).
std::string quoted(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return "'" + printable(out) + "'";
}

// The whole line: "['mread', '0x100', <16 bytes>]".
std::string line_repr(const CmdLine& cmd_list) {
  std::string out = "[";
  for (std::size_t i = 0; i < cmd_list.size(); ++i) {
    if (i) out += ", ";
    if (const auto* text = std::get_if<std::string>(&cmd_list[i]))
      out += quoted(*text);
    else
      out += fmt::format("<{} bytes>", std::get<Bytes>(cmd_list[i]).size());
  }
  return out + "]";
}

// The failures with which the transports report a device that went away.
bool transport_gone(const Error& e) {
  const std::string_view text = e.what();
  return text == "COM PORT DISCONNECT" || text == "DEVICE DISCONNECT" || text == "NO USB DEVICE CONNECTED";
}

const std::string& command_name(const CmdLine& cmd_list) {
  if (cmd_list.empty()) throw Error("empty command line", "ValueError");
  const auto* name = std::get_if<std::string>(&cmd_list[0]);
  if (!name) throw Error("command name is not text", "ValueError");
  return *name;
}

// Hands the byte buffers of a parameter list back to the line they were
// taken from, position by position, when it goes out of scope.
class BufferReturn {
 public:
  BufferReturn(ParaList& para_list, CmdLine* lender) : para_list_(para_list), lender_(lender) {}
  ~BufferReturn() {
    if (!lender_) return;
    const std::size_t n = std::min(para_list_.size(), lender_->size());
    for (std::size_t i = 0; i < n; ++i) {
      auto* lent = std::get_if<Bytes>(&(*lender_)[i]);
      auto* used = std::get_if<Bytes>(&para_list_[i]);
      if (lent && used) *lent = std::move(*used);
    }
  }
  BufferReturn(const BufferReturn&) = delete;
  BufferReturn& operator=(const BufferReturn&) = delete;

 private:
  ParaList& para_list_;
  CmdLine* lender_;
};

}  // namespace

CmdResult Flashtalk::CMD_Parse(const CmdLine& cmd_list) { return run_command(cmd_list, nullptr); }

CmdResult Flashtalk::CMD_Parse(CmdLine& cmd_list) { return run_command(cmd_list, &cmd_list); }

CmdResult Flashtalk::run_command(const CmdLine& cmd_list, CmdLine* lender) {
  const std::string name = ascii_lower(command_name(cmd_list));
  CmdResult result(false);

  failure_cause_.reset();
  if (vrdl_open == 0) Open_Vrdl();  // outcome shows in vrdl_open and the flags

  std::string failure_text = "OPERATION FAIL";
  // Set when the link, not the device, failed the command.
  std::optional<std::string> link_fault;
  // Runs a handler or a composite. A transport that went away passes on
  // unchanged, with the command it ended named in the log.
  const auto judged = [&](auto&& call) {
    link_failure.reset();
    try {
      result = call();
    } catch (const Error& e) {
      if (transport_gone(e)) {
        LOG.warning(fmt::format("{} ended by the transport: {}", name, e.what()));
        failure_cause_.emplace(e.what(), fmt::format("the transport went away during {}", name));
      }
      throw;
    }
    if (!result) link_fault = link_failure;
  };
  if (auto composite = vrdl_composite_cmd_dict.find(name); composite != vrdl_composite_cmd_dict.end()) {
    // Composite commands run whatever download mode and the bitmap say;
    // only their result decides.
    judged([&] { return composite->second(cmd_list); });
  } else if (auto entry = vrdl_cmd_dict.find(name); entry != vrdl_cmd_dict.end() && entry->second.supported) {
    failure_text = entry->second.failure_text;
    if (vrdl_open != 0) {
      std::optional<ParaList> para_list = CMD_Para_Parse(cmd_list);
      // The hint has told the operator what is wrong; the handler must not
      // run on a list it cannot read.
      if (!para_list)
        throw Error(fmt::format("command {}: wrong parameters", std::get<std::string>(cmd_list[0])), "ValueError");
      const BufferReturn give_back(*para_list, lender);
      judged([&] { return entry->second.handler(*para_list); });
    } else {
      console_print("VRDL is NOT connected");
      link_fault = not_open_reason();
    }
  } else {
    console_print(fmt::format("NOT support command: {}!", line_repr(cmd_list)));
    // Without a bitmap from the device no command counts as supported:
    // that is the link's failure, not the device's refusal.
    if (vrdl_open == 0 && entry != vrdl_cmd_dict.end()) link_fault = not_open_reason();
  }

  if (result) return result;
  LOG.warning(fmt::sprintf("Operation %s fail!", name));
  if (link_fault) fail_on_link(name, *link_fault);
  throw Error(failure_text);
}

std::string Flashtalk::not_open_reason() const {
  return "download mode is not open: " + open_failure_.value_or("the device did not open it");
}

void Flashtalk::fail_on_link(const std::string& name, const std::string& reason) {
  std::string cause = fmt::format("{} failed on the link: {}", name, reason);
  LOG.warning(cause);
  failure_cause_.emplace(kLinkFailureText, std::move(cause));
  throw Error(kLinkFailureText, "IOError");
}

std::string Flashtalk::failure_with_cause(const std::string& text) const {
  if (failure_cause_ && failure_cause_->first == text) return text + ": " + failure_cause_->second;
  return text;
}

const Flashtalk::VrdlParaRule& Flashtalk::para_rule(const CmdLine& cmd_list) const {
  const std::string name = ascii_lower(command_name(cmd_list));
  const auto it = vrdl_cmd_para_dict.find(name);
  if (it == vrdl_cmd_para_dict.end()) throw Error(fmt::format("no parameter rule for command {}", name), "ValueError");
  return it->second;
}

ParaList Flashtalk::apply_para_rule(const CmdLine& cmd_list, const VrdlParaRule& rule) {
  if (cmd_list.size() < rule.min_tokens) throw Error("some para is lost!", "ValueError");
  ParaList para_list;
  para_list.reserve(std::max(cmd_list.size(), rule.convert.size()));
  for (std::size_t i = 0; i < rule.convert.size(); ++i) {
    if (i >= cmd_list.size())
      para_list.emplace_back(std::monostate{});
    else if (rule.convert[i])
      para_list.emplace_back(token_to_int(cmd_list[i]));
    else
      para_list.push_back(as_para(cmd_list[i]));
  }
  for (std::size_t i = rule.convert.size(); i < cmd_list.size(); ++i) para_list.push_back(as_para(cmd_list[i]));
  return para_list;
}

std::optional<ParaList> Flashtalk::CMD_Para_Parse(const CmdLine& cmd_list) {
  // Without a rule there is no usage to show: that is no parameter error of
  // the line but a call for a command that has no rule, and it passes on.
  const VrdlParaRule& rule = para_rule(cmd_list);
  try {
    return apply_para_rule(cmd_list, rule);
  } catch (const std::exception& e) {
    Correct_CMD_Hint(e.what(), rule.usage, std::get<std::string>(cmd_list[0]));
    return std::nullopt;
  }
}

void Flashtalk::Correct_CMD_Hint(std::string_view exception_str, std::string_view correct_cmd_str,
                                 std::string_view cmd) {
  console_print(exception_str);
  console_print(fmt::format("wrong # args: should be \"{}\"", correct_cmd_str));
  console_print("\twhile executing");
  console_print(fmt::format("\t\"{}\"", cmd));
}

void Flashtalk::Open_Vrdl() {
  open_failure_.reset();
  if (!wait_protocol_open(LINKWIRE_TYPE_VRDL, 5)) {
    open_failure_ = "the device did not open it within 5 s";
    return;
  }

  Bytes bitmap(cmd_feature_bytes, 0);
  bool offers_version = false;  // the bitmap just read has the information's bit
  if (!get_cmd_feature(bitmap, 0.5)) {
    open_failure_ = "the command feature read: " + link_failure.value_or("no bitmap came");
  } else {
    vrdl_open = 1;
    // Bytes the device did not send stay zero; flags only ever go on.
    for (auto& [name, entry] : vrdl_cmd_dict) {
      const int n = entry.feature_bit;
      if (n < 0) continue;
      const auto byte = static_cast<std::size_t>(n / 8);
      if (byte < cmd_feature_bytes && ((bitmap[byte] >> (n % 8)) & 1)) {
        entry.supported = true;
        offers_version = offers_version || name == "version";
      }
    }
  }
  // The device information is read even when the bitmap was not: it sets
  // the write chunk size and lets the version check run.
  ParaList version{std::string("version")};
  // A device whose bitmap offers the information but that failed to send
  // it has had no version check: download mode must not count as open then,
  // or the commands that follow would write to a device of another chip. The
  // next command opens it again, check and all. (A device whose bitmap lacks
  // the command is taken as it is.)
  if (!Get_VRDL_Version(version) && offers_version) {
    vrdl_open = 0;
    open_failure_ = "the device information read: " + link_failure.value_or("no record came");
  }
}

}  // namespace vrdl
