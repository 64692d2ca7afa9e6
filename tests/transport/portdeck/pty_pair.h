// A pseudo-terminal pair for serial tests: the transport opens the slave by
// its path; the test plays the device on the master side.
#pragma once

#include <string>

#include "core/bytes.h"

namespace vrdl::testkit {

class PtyPair {
 public:
  PtyPair();  // the slave side starts raw, so nothing is echoed or translated
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // Writes all of `data` to the master side.
  void send(ByteView data);
  // Reads from the master side until `n` bytes came or `timeout` seconds passed.
  Bytes receive(std::size_t n, double timeout);
  // Closes the master side: the slave sees a hang-up.
  void hang_up();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace vrdl::testkit
