/*
 * Stands in for the card writer library by answering the card job's calls from memory and noting
 * each one as a line of text. The Py_ functions act on one global State, which the fake_vf_
 * functions set up beforehand and read out afterwards, all under the same mutex. Writes keep only
 * the sectors with a non-zero byte and remember the covered ranges, so a large zeroed area costs
 * little memory and still differs from one never written. Because the state outlives a job, a test
 * calls fake_vf_reset before scripting the next one.
 */
#include "fake_volforge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "volforge/volforge_abi.h"

namespace {

using Sector = std::array<uint8_t, 512>;

struct State {
  int capacity = 131072 + 61440;
  std::map<int, int> write_results;  // write call number -> result
  int close_result = 0;
  int write_calls = 0;
  std::string calls;
  std::vector<std::pair<int, int>> covered;  // (start, count) of every sector written
  std::map<int, Sector> content;             // sectors written with a non-zero byte
};

std::mutex mu;
State state;

// Takes no lock: the caller already holds mu, and std::mutex must not be locked twice by one
// thread.
void record(const std::string& line) { state.calls += line + "\n"; }

}  // namespace

extern "C" {

VOLFORGE_API int Py_OpenDisk(void) {
  std::lock_guard<std::mutex> l(mu);
  record("Py_OpenDisk()");
  return state.capacity;
}

VOLFORGE_API int Py_DiskRead(int start, int count, uint8_t* buf) {
  std::lock_guard<std::mutex> l(mu);
  record("Py_DiskRead(" + std::to_string(start) + ", " + std::to_string(count) + ")");
  if (count > 0) std::memset(buf, 0xEE, static_cast<std::size_t>(count) * 512);
  return count;
}

VOLFORGE_API int Py_DiskWrite(int start, int count, const uint8_t* buf) {
  std::lock_guard<std::mutex> l(mu);
  record("Py_DiskWrite(" + std::to_string(start) + ", " + std::to_string(count) + ")");
  int result = count;
  // Each write advances the count before the lookup, so the first is number 1, and a scripted
  // result applies to that one call alone.
  auto scripted = state.write_results.find(++state.write_calls);
  if (scripted != state.write_results.end()) result = scripted->second;
  // The returned value is the scripted one as it stands, while the sectors stored are held between
  // 0 and count. For a write of 508, a result of 100 stores 100 sectors, -1 stores none, and 600
  // stores 508 but still returns 600.
  int written = result < count ? (result > 0 ? result : 0) : count;
  if (written > 0) state.covered.emplace_back(start, written);
  for (int i = 0; i < written; ++i) {
    const uint8_t* p = buf + static_cast<std::size_t>(i) * 512;
    bool zero = true;
    for (int j = 0; j < 512 && zero; ++j) zero = p[j] == 0;
    if (zero) {
      // Drops what an earlier write left here, so that a sector overwritten with zeros reads back
      // as zeros.
      state.content.erase(start + i);
    } else {
      Sector& s = state.content[start + i];
      std::memcpy(s.data(), p, 512);
    }
  }
  return result;
}

VOLFORGE_API int Py_CloseDisk(void) {
  std::lock_guard<std::mutex> l(mu);
  record("Py_CloseDisk()");
  return state.close_result;
}

VOLFORGE_API int Py_ShowMessage(int level, int device_index, const char* text, int length) {
  std::lock_guard<std::mutex> l(mu);
  // A null text is shown as a bare NULL, which keeps it apart from an empty string in quotes;
  // building a std::string from a null pointer is undefined.
  std::string shown = text ? "\"" + std::string(text) + "\"" : "NULL";
  record("Py_ShowMessage(" + std::to_string(level) + ", " + std::to_string(device_index) + ", " + shown + ", " +
         std::to_string(length) + ")");
  return 0;
}

#ifndef FAKE_VF_WITHOUT_EXIT
VOLFORGE_API int Py_PyThreadExit(int code) {
  std::lock_guard<std::mutex> l(mu);
  record("Py_PyThreadExit(" + std::to_string(code) + ")");
  return 0;
}
#endif

FAKE_VF_API void fake_vf_reset(void) {
  std::lock_guard<std::mutex> l(mu);
  state = State();
}

FAKE_VF_API void fake_vf_set_capacity(int sectors) {
  std::lock_guard<std::mutex> l(mu);
  state.capacity = sectors;
}

FAKE_VF_API void fake_vf_set_write_result(int call, int result) {
  std::lock_guard<std::mutex> l(mu);
  state.write_results[call] = result;
}

FAKE_VF_API void fake_vf_set_close_result(int result) {
  std::lock_guard<std::mutex> l(mu);
  state.close_result = result;
}

// Returns the full length whatever the capacity and adds no terminating zero. A caller can pass a
// null buffer to learn the size, then call again with room for the text.
FAKE_VF_API int fake_vf_calls(char* out, int capacity) {
  std::lock_guard<std::mutex> l(mu);
  int n = static_cast<int>(state.calls.size());
  if (out && capacity > 0) std::memcpy(out, state.calls.data(), static_cast<std::size_t>(std::min(n, capacity)));
  return n;
}

FAKE_VF_API int fake_vf_sector(int sector, uint8_t* out) {
  std::lock_guard<std::mutex> l(mu);
  bool covered = false;
  // Ranges are half-open: a write of 508 sectors from 61440 covers 61440 to 61947. They are
  // neither merged nor removed, so overlapping writes simply match more than once.
  for (const auto& [start, count] : state.covered) covered = covered || (sector >= start && sector < start + count);
  if (!covered) return 0;
  auto it = state.content.find(sector);
  // Covered but without stored content means that the last write put zeros there. A sector never
  // covered has already returned 0 with out left as it was.
  if (it == state.content.end())
    std::memset(out, 0, 512);
  else
    std::memcpy(out, it->second.data(), 512);
  return 1;
}

}  // extern "C"
