/*
 * Plays the USB library from queues that the test fills. Py_VRDL_RAWIO takes the next scripted
 * item for a read or write, while the fake_pb functions fill the queues and report the record. One
 * State behind one mutex serves both sides, because a device may read on its own thread while the
 * test scripts and counts. Call fake_pb_reset before each test, or open handles, queued items and
 * counts carry over.
 */
#include "fake_portbridge.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "portbridge/portbridge_abi.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a read with nothing scripted waits before it reports 0.
constexpr auto kEmptyReadWait = std::chrono::milliseconds(2);

struct ScriptedRead {
  std::vector<uint8_t> data;
  int result = 0;  // used when data is empty
};

// These defaults are what fake_pb_reset restores. last_open_index starts at -1, which tells a test
// that no open was reached.
struct State {
  int devices = 0;
  int open_result = 7;
  std::set<int> open;
  std::deque<ScriptedRead> reads;
  std::deque<int> write_results;
  std::vector<uint8_t> written;
  int enum_calls = 0, open_calls = 0, open_ep_calls = 0, last_open_index = -1, close_calls = 0;
  int read_calls = 0, write_calls = 0, misuse = 0, reads_in_progress = 0;
  Clock::time_point last_served{}, previous_served{};
};

std::mutex mu;
std::condition_variable pushed;
State state;

int open_common(int index) {
  std::lock_guard<std::mutex> lock(mu);
  state.last_open_index = index;
  // A result of -1 is a failed open and leaves no handle behind.
  if (state.open_result != -1) state.open.insert(state.open_result);
  return state.open_result;
}

// Needs the caller's lock and gives it up while waiting. reads_in_progress is above 0 during that
// wait, which is how a close from another thread in the middle of a read gets noticed.
int read_locked(std::unique_lock<std::mutex>& lock, uint8_t* buffer, int length) {
  ++state.read_calls;
  ++state.reads_in_progress;
  pushed.wait_for(lock, kEmptyReadWait, [] { return !state.reads.empty(); });
  --state.reads_in_progress;
  if (state.reads.empty()) return 0;
  // Only a read that was served moves these times, so the gap between two of them includes any
  // empty reads that lie between.
  state.previous_served = state.last_served;
  state.last_served = Clock::now();
  ScriptedRead& next = state.reads.front();
  if (next.data.empty()) {
    int r = next.result;
    state.reads.pop_front();
    return r;
  }
  // A 1000-byte item read with length 512 gives 512 bytes, then 488, and leaves the queue when it
  // is used up.
  int n = std::min<int>(length, static_cast<int>(next.data.size()));
  std::memcpy(buffer, next.data.data(), static_cast<std::size_t>(n));
  next.data.erase(next.data.begin(), next.data.begin() + n);
  if (next.data.empty()) state.reads.pop_front();
  return n;
}

int write_locked(const uint8_t* buffer, int length) {
  ++state.write_calls;
  int r = length;
  if (!state.write_results.empty()) {
    r = state.write_results.front();
    state.write_results.pop_front();
  }
  // Keeps what counts as sent: a scripted 3 for a 31-byte write keeps the first 3 bytes, and 0 or
  // less keeps none. min stops a result above length from reading past the buffer.
  if (r > 0) state.written.insert(state.written.end(), buffer, buffer + std::min(r, length));
  return r;
}

}  // namespace

extern "C" {

PORTBRIDGE_API int Py_VRDL_Enum(void) {
  std::lock_guard<std::mutex> lock(mu);
  ++state.enum_calls;
  return state.devices;
}

PORTBRIDGE_API int Py_VRDL_Open(int index) {
  {
    // The block frees mu before open_common locks it; std::mutex is not recursive, so still
    // holding it there would deadlock.
    std::lock_guard<std::mutex> lock(mu);
    ++state.open_calls;
  }
  return open_common(index);
}

PORTBRIDGE_API int Py_VRDL_OpenEP(int index) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ++state.open_ep_calls;
  }
  return open_common(index);
}

PORTBRIDGE_API int Py_VRDL_RAWIO(int handle, int direction, uint8_t* buffer, int length) {
  std::unique_lock<std::mutex> lock(mu);
  // A bad handle is counted before the direction is looked at, so such a call does not show in
  // read_calls or write_calls.
  if (state.open.count(handle) == 0) {
    ++state.misuse;
    return -1;
  }
  return direction == PORTBRIDGE_READ ? read_locked(lock, buffer, length) : write_locked(buffer, length);
}

PORTBRIDGE_API int Py_VRDL_Close(int handle) {
  std::lock_guard<std::mutex> lock(mu);
  ++state.close_calls;
  // During a read the erase is not reached, so the handle stays open after the refused close.
  if (state.reads_in_progress != 0 || state.open.erase(handle) == 0) {
    ++state.misuse;
    return -1;
  }
  return 0;
}

FAKE_PB_API void fake_pb_reset(void) {
  std::lock_guard<std::mutex> lock(mu);
  state = State();
}

FAKE_PB_API void fake_pb_set_devices(int count) {
  std::lock_guard<std::mutex> lock(mu);
  state.devices = count;
}

FAKE_PB_API void fake_pb_set_open_result(int result) {
  std::lock_guard<std::mutex> lock(mu);
  state.open_result = result;
}

FAKE_PB_API void fake_pb_push_read(const uint8_t* data, int length) {
  {
    std::lock_guard<std::mutex> lock(mu);
    state.reads.push_back({std::vector<uint8_t>(data, data + length), 0});
  }
  pushed.notify_all();
}

FAKE_PB_API void fake_pb_push_read_result(int result) {
  {
    std::lock_guard<std::mutex> lock(mu);
    state.reads.push_back({{}, result});
  }
  pushed.notify_all();
}

FAKE_PB_API void fake_pb_push_write_result(int result) {
  std::lock_guard<std::mutex> lock(mu);
  state.write_results.push_back(result);
}

#define FAKE_PB_COUNTER(name, field)   \
  FAKE_PB_API int name(void) {         \
    std::lock_guard<std::mutex> lock(mu); \
    return state.field;                \
  }
FAKE_PB_COUNTER(fake_pb_enum_calls, enum_calls)
FAKE_PB_COUNTER(fake_pb_open_calls, open_calls)
FAKE_PB_COUNTER(fake_pb_open_ep_calls, open_ep_calls)
FAKE_PB_COUNTER(fake_pb_last_open_index, last_open_index)
FAKE_PB_COUNTER(fake_pb_close_calls, close_calls)
FAKE_PB_COUNTER(fake_pb_read_calls, read_calls)
FAKE_PB_COUNTER(fake_pb_write_calls, write_calls)
FAKE_PB_COUNTER(fake_pb_misuse, misuse)
#undef FAKE_PB_COUNTER

FAKE_PB_API double fake_pb_served_gap_ms(void) {
  std::lock_guard<std::mutex> lock(mu);
  return std::chrono::duration<double, std::milli>(state.last_served - state.previous_served).count();
}

FAKE_PB_API int fake_pb_written(uint8_t* out, int capacity) {
  std::lock_guard<std::mutex> lock(mu);
  // With capacity 0, out may be null: nothing is copied, and the returned total tells how much to
  // ask for.
  int n = std::min<int>(capacity, static_cast<int>(state.written.size()));
  if (n > 0) std::memcpy(out, state.written.data(), static_cast<std::size_t>(n));
  return static_cast<int>(state.written.size());
}

}  // extern "C"
