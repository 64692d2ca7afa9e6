// A recording card writer library for the card producer's tests. It exports
// the six functions of a card job and, for the test that links it, a control
// API: the capacity that Py_OpenDisk reports, the results of chosen writes
// and of the close, and a record of every call in order, one line each, with
// the sectors that writes covered and the content of those not all zero.
// Py_DiskRead fills the buffer with 0xEE bytes, so data read that leaks into
// a later write shows. Built a second time without Py_PyThreadExit, for the
// loader's refusal of an incomplete library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_VF_API __attribute__((visibility("default")))

// Capacity 131072 + 61440, every call doing its whole work, nothing recorded.
FAKE_VF_API void fake_vf_reset(void);
FAKE_VF_API void fake_vf_set_capacity(int sectors);
// The `call`-th Py_DiskWrite (from 1) returns `result`; it writes the first
// `result` sectors when that is fewer than asked and positive.
FAKE_VF_API void fake_vf_set_write_result(int call, int result);
FAKE_VF_API void fake_vf_set_close_result(int result);

// The record, one line per call ("Py_DiskWrite(61440, 508)",
// "Py_ShowMessage(2, 0, \"Opening disk\", 12)", "Py_ShowMessage(4, 50, NULL, 0)").
// Returns the text's length and copies up to `capacity` bytes to `out`.
FAKE_VF_API int fake_vf_calls(char* out, int capacity);
// 1 when a write covered `sector` (its last content goes to `out`, 512
// bytes), else 0.
FAKE_VF_API int fake_vf_sector(int sector, uint8_t* out);

#ifdef __cplusplus
}  // extern "C"
#endif
