// The C ABI of the firmware-script library libTomewell.so. The host loads the
// library by path at run time (dlopen) and resolves these names; nothing links
// against it. Numbers are 32-bit ints, texts zero-terminated byte strings,
// buffers the address of their first byte. The package format that the
// library opens is described in platform/tomewell/FORMAT.md.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TOMEWELL_API __attribute__((visibility("default")))
#else
#define TOMEWELL_API
#endif

// Size of the image record that the caller keeps for one open package.
#define TOMEWELL_IMAGE_SIZE 520
// Size of the buffer that receives the package database image; the library is
// given no length, so the caller's buffer must be exactly this large.
#define TOMEWELL_DB_BUFFER_SIZE 1048576

// The two fixed words that the caller writes, little-endian, into bytes 0-3
// and 4-7 of the image record before Py_OpenFirmware and Py_ReadFileInFW.
// As bytes they read "VRFW" and "PKG1", so the record's leading text names
// the record format.
#define TOMEWELL_IMAGE_WORD0 0x57465256u
#define TOMEWELL_IMAGE_WORD1 0x31474B50u

// Negative results of the package calls. 0 from Py_OpenFirmware is also a
// failure; 0 from Py_ReadFileInFW means the package has no such file.
#define TOMEWELL_ERR_ARGUMENT (-1)   // a null pointer, a negative size or offset, align < 1
#define TOMEWELL_ERR_IMAGE (-2)      // fixed words wrong, or no package open for this record
#define TOMEWELL_ERR_OPEN (-3)       // the file cannot be opened as a package file
#define TOMEWELL_ERR_FORMAT (-4)     // header missing, wrong magic or format version
#define TOMEWELL_ERR_DATABASE (-5)   // database image missing, too large, or its check fails
#define TOMEWELL_ERR_READ (-6)       // an inner file could not be read

// Opens the package file `path` read-only. On success writes the package
// database image to the start of `buffer` (TOMEWELL_DB_BUFFER_SIZE bytes),
// fills bytes 8-519 of `image` and returns the image's length (> 0). On
// failure returns 0 or a TOMEWELL_ERR_* value, leaves `image` unchanged and
// sends the reason to the message sink at level 1.
TOMEWELL_API int Py_OpenFirmware(const char* path, uint8_t* buffer, uint8_t* image);

// The library's temporary folder, ending with "/". The text stays valid for
// the life of the process.
TOMEWELL_API const char* Py_GetTempPath(void);

// Copies up to `size` bytes of the inner file `name` (UTF-8), from `offset`,
// to the start of `buffer`; returns the count copied (0: no such file, or
// `offset` at or beyond its end). Files added by Py_AddFileToFW take the place
// of the package's own. When `align` > 1 the bytes after the data up to the
// next multiple of `align` (and within `size`) are set to zero; the count is
// not rounded. Returns a TOMEWELL_ERR_* value on failure.
TOMEWELL_API int Py_ReadFileInFW(const uint8_t* image, const char* name, int offset, int size, uint8_t* buffer,
                                 int align);

// Releases the package of `image`. Returns 0, or TOMEWELL_ERR_IMAGE when no
// package is open for it.
TOMEWELL_API int Py_CloseFirmware(const uint8_t* image);

// Adds (or replaces) the inner file `name` of the open package in memory
// only; the package file is never written. Returns `length`, or a
// TOMEWELL_ERR_* value.
TOMEWELL_API int Py_AddFileToFW(const uint8_t* image, const char* name, const uint8_t* buffer, int length);

// Compares `size` bytes: -1, 0 or 1 as p1 sorts before, equal to or after p2;
// ignore_case != 0 folds ASCII letters. 0 when size <= 0; INT32_MIN when a
// pointer is null.
TOMEWELL_API int Py_MemCmp(const uint8_t* p1, const uint8_t* p2, int size, int ignore_case);

// Passes an operator message (level 0 to 4) or a percentage to the sink.
// `text` must be zero-terminated; at most `length` bytes of it are shown.
// Both may be called from several threads at once; the sink is called by one
// thread at a time. They return 0.
TOMEWELL_API int Py_ShowMessage(int level, int device_index, const char* text, int length);
TOMEWELL_API int Py_UpdateProgress(int device_index, int percent);

// The host's message sink. `text` is valid only during the call and holds
// `length` bytes, zero-terminated. device_index -1 marks the library's own
// diagnostics (level 1).
typedef void (*tomewell_message_fn)(void* user, int level, int device_index, const char* text, int length);
typedef void (*tomewell_progress_fn)(void* user, int device_index, int percent);

// Registers the host's sink (the one function beyond the firmware-script
// calls). A null function restores the default for that kind, which writes
// one line to standard error. When it returns, the previous sink is no longer
// being called and will not be called again (unless the caller is that
// sink itself).
TOMEWELL_API void Tomewell_SetSink(tomewell_message_fn on_message, tomewell_progress_fn on_progress, void* user);

// Function pointer types for the loader.
typedef int (*tomewell_open_fn)(const char* path, uint8_t* buffer, uint8_t* image);
typedef const char* (*tomewell_temp_path_fn)(void);
typedef int (*tomewell_read_fn)(const uint8_t* image, const char* name, int offset, int size, uint8_t* buffer,
                                int align);
typedef int (*tomewell_close_fn)(const uint8_t* image);
typedef int (*tomewell_add_fn)(const uint8_t* image, const char* name, const uint8_t* buffer, int length);
typedef int (*tomewell_memcmp_fn)(const uint8_t* p1, const uint8_t* p2, int size, int ignore_case);
typedef int (*tomewell_show_fn)(int level, int device_index, const char* text, int length);
typedef int (*tomewell_progress_call_fn)(int device_index, int percent);
typedef void (*tomewell_set_sink_fn)(tomewell_message_fn on_message, tomewell_progress_fn on_progress, void* user);

#ifdef __cplusplus
}  // extern "C"
#endif
