// A scripted USB access library for the USBDevice tests. It exports the five
// functions of the library ABI and, for the test that links it, a control
// API: how many devices enumeration reports, what the opens return, the
// results of coming reads and writes, and a record of every call. A read
// with nothing scripted waits briefly (as a real library's bounded read
// does) and returns 0. Calls with a handle that is not open, and a close
// while a read is in progress, are counted as misuse.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_PB_API __attribute__((visibility("default")))

// Back to no devices, opens handing out handle 7, nothing scripted or recorded.
FAKE_PB_API void fake_pb_reset(void);
FAKE_PB_API void fake_pb_set_devices(int count);
// What the next opens return: -1 (failure) or a handle.
FAKE_PB_API void fake_pb_set_open_result(int result);
// Queues the bytes of one coming read (a read shorter than `length` takes
// the first part and leaves the rest queued).
FAKE_PB_API void fake_pb_push_read(const uint8_t* data, int length);
// Queues a read that returns `result` (0 or negative) with no data.
FAKE_PB_API void fake_pb_push_read_result(int result);
// Queues the result of one coming write; without one a write takes all.
FAKE_PB_API void fake_pb_push_write_result(int result);

// Record.
FAKE_PB_API int fake_pb_enum_calls(void);
FAKE_PB_API int fake_pb_open_calls(void);
FAKE_PB_API int fake_pb_open_ep_calls(void);
FAKE_PB_API int fake_pb_last_open_index(void);
FAKE_PB_API int fake_pb_close_calls(void);
FAKE_PB_API int fake_pb_read_calls(void);
FAKE_PB_API int fake_pb_write_calls(void);
// Milliseconds (steady clock) between the reads that took the last two
// scripted items.
FAKE_PB_API double fake_pb_served_gap_ms(void);
// Every byte that writes reported as sent, in order; returns the total and
// copies up to `capacity` bytes to `out`.
FAKE_PB_API int fake_pb_written(uint8_t* out, int capacity);
// Transfers on a handle that is not open, and closes during a read.
FAKE_PB_API int fake_pb_misuse(void);

#ifdef __cplusplus
}  // extern "C"
#endif
