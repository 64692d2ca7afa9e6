// The signals by which an operator interrupts a run (a terminal's ^C, a
// process manager's stop, a closed session): the host's watch and every
// writer that holds them while an output is written take this one list.
#pragma once

#include <signal.h>

namespace vrdl {

inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// kInterruptSignals as a signal set.
inline sigset_t interrupt_signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kInterruptSignals) ::sigaddset(&set, sig);
  return set;
}

}  // namespace vrdl
