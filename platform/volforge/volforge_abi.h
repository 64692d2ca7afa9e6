// The C ABI of the card writer library libVolforge.so. The card producer
// loads the library by path at run time (dlopen) and resolves these names;
// nothing links against it. Integers are signed 32-bit, texts zero-terminated
// byte strings with their length passed beside them, buffers the address of
// their first byte. A sector is 512 bytes; sector numbers count from the
// disk's first sector.
//
// The disk is whatever the host selected with Volforge_SetDisk: an existing
// image file or a block device. The library never creates, truncates or
// grows a file: a transfer that reaches past the disk's last sector is
// refused whole, before any byte moves.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VOLFORGE_API __attribute__((visibility("default")))
#else
#define VOLFORGE_API
#endif

#define VOLFORGE_SECTOR_SIZE 512

// Message levels of Py_ShowMessage.
#define VOLFORGE_MSG_MSGBOX 0
#define VOLFORGE_MSG_LOG 1
#define VOLFORGE_MSG_STATUS 2
#define VOLFORGE_MSG_ERROR 3
#define VOLFORGE_MSG_PROGRESS 4

// Negative results. Each refusal also sends its reason, naming the disk and
// the sectors at fault, to the message sink at VOLFORGE_MSG_LOG with device
// index -1.
#define VOLFORGE_ERR_ARGUMENT (-1)  // a null pointer, a negative start or count
#define VOLFORGE_ERR_NOT_OPEN (-2)  // no disk open (or none selected for Py_OpenDisk)
#define VOLFORGE_ERR_RANGE (-3)     // sectors beyond the end of the disk
#define VOLFORGE_ERR_OPEN (-4)      // the selected disk cannot be opened, or is neither a file nor a block device
#define VOLFORGE_ERR_IO (-5)        // a read, write or flush failed

// Opens the selected disk for reading and writing (a block device
// exclusively, so a mounted one is refused) and returns its capacity in
// sectors: the size divided by 512, capped at INT32_MAX. A disk that is
// already open is closed first. Returns 0 for a disk smaller than one sector
// (it is not left open) and a VOLFORGE_ERR_* value when none can be opened.
VOLFORGE_API int Py_OpenDisk(void);

// Reads `count` sectors from sector `start` into `buf` (count * 512 bytes).
// Returns `count`, or a VOLFORGE_ERR_* value with nothing read.
VOLFORGE_API int Py_DiskRead(int start, int count, uint8_t* buf);

// Writes the first count * 512 bytes of `buf` to `count` sectors from
// sector `start`. Returns `count` when every sector was written, or a
// VOLFORGE_ERR_* value (after VOLFORGE_ERR_IO some sectors may be written).
VOLFORGE_API int Py_DiskWrite(int start, int count, const uint8_t* buf);

// Flushes the disk to stable storage and closes it. Returns 0, or
// VOLFORGE_ERR_IO when the flush or the close failed (the disk is closed
// either way), or VOLFORGE_ERR_NOT_OPEN.
VOLFORGE_API int Py_CloseDisk(void);

// An operator message for levels 0 to 3: at most `length` bytes of `text`
// reach the sink. For VOLFORGE_MSG_PROGRESS the second argument is the
// percentage and `text` is not read (callers pass NULL, 0). Returns 0, or
// VOLFORGE_ERR_ARGUMENT for a null text at another level.
VOLFORGE_API int Py_ShowMessage(int level, int device_index, const char* text, int length);

// Ends the card job with its final error code. A disk that the job left open
// is flushed and closed here. Returns 0, or VOLFORGE_ERR_IO when closing that
// disk failed.
VOLFORGE_API int Py_PyThreadExit(int code);

// Selects the disk that the next Py_OpenDisk opens: a path to an existing
// image file or block device (copied). NULL or "" clears the selection. An
// open disk stays open. Returns 0.
VOLFORGE_API int Volforge_SetDisk(const char* path);

// The host's message sink. `text` is valid only during the call and holds
// `length` bytes, zero-terminated.
typedef void (*volforge_message_fn)(void* user, int level, int device_index, const char* text, int length);
typedef void (*volforge_progress_fn)(void* user, int percent);

// Registers the host's sink. A null function restores the default for that
// kind, which writes one line to standard error. When it returns, the
// previous sink is no longer being called and will not be called again
// (unless the caller is that sink itself).
VOLFORGE_API void Volforge_SetSink(volforge_message_fn on_message, volforge_progress_fn on_progress, void* user);

// Function pointer types for the loader.
typedef int (*volforge_open_fn)(void);
typedef int (*volforge_read_fn)(int start, int count, uint8_t* buf);
typedef int (*volforge_write_fn)(int start, int count, const uint8_t* buf);
typedef int (*volforge_close_fn)(void);
typedef int (*volforge_show_fn)(int level, int device_index, const char* text, int length);
typedef int (*volforge_exit_fn)(int code);
typedef int (*volforge_set_disk_fn)(const char* path);
typedef void (*volforge_set_sink_fn)(volforge_message_fn on_message, volforge_progress_fn on_progress, void* user);

#ifdef __cplusplus
}  // extern "C"
#endif
