// How a subcommand's run ended, as the host's one closing path
// (host/closing.h) takes it to write the run's last line and status.
#pragma once

#include <string>
#include <utility>

namespace vrdl {

struct RunOutcome {
  int code = 0;  // the run's exit status; 0: it succeeded
  // Why it failed: the failure's own text; empty when none is known.
  std::string reason;
  // The reason is the operator's news, shown in place of the codes table's
  // text for `code` (a count of failed cycles, a lost log).
  bool reason_first = false;
  // The output (a file or a card) that the run wrote whole; empty when it
  // has none or did not write it.
  std::string whole_output;
  // The operator interrupted the run (code is then the interrupt's).
  bool interrupted = false;

  static RunOutcome success(std::string whole_output = "") {
    RunOutcome o;
    o.whole_output = std::move(whole_output);
    return o;
  }
  // A failure whose last line gives the table's text for `code`, else `reason`.
  static RunOutcome failure(int code, std::string reason = "") {
    RunOutcome o;
    o.code = code;
    o.reason = std::move(reason);
    return o;
  }
  // A failure whose last line gives `reason` whatever the table holds.
  static RunOutcome failure_told(int code, std::string reason) {
    RunOutcome o = failure(code, std::move(reason));
    o.reason_first = true;
    return o;
  }
};

}  // namespace vrdl
