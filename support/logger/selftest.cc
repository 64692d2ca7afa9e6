// logger_selftest: writes one message at each of the five levels through a
// Logger on "log.txt" in the current folder. With the default levels the
// last four appear on standard error and in the file; the debug one nowhere.
#include <cstdio>
#include <exception>

#include "logger/logger.h"

int main() {
  try {
    vrdl::Logger log("log.txt");
    log.debug("logger debug message");
    log.info("logger info message");
    log.warning("logger warning message");
    log.error("logger error message");
    log.critical("logger critical message");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
