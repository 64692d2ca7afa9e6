// The C ABI of the USB access library. The USB transport (busdeck) loads the
// library by path at run time (dlopen) and resolves these names; nothing links
// against it. Two builds share this ABI:
//   libPortbridge.so      devices in download mode over libusb-1.0
//   libPortbridge-sim.so  one simulated device behind a Unix stream socket
// Every number is a 32-bit int, the buffer the address of its first byte,
// every result a 32-bit signed int. All functions may be called from any
// thread; a read and a write on one handle may run at the same time in two
// threads, and a handle closed while a read is in progress stays valid for
// that read, which ends within its time-out.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PORTBRIDGE_API __attribute__((visibility("default")))
#else
#define PORTBRIDGE_API
#endif

// Direction codes of Py_VRDL_RAWIO.
#define PORTBRIDGE_READ 1   // device to host
#define PORTBRIDGE_WRITE 0  // host to device

// Number of devices attached in download mode (0: none, also when USB cannot
// be reached at all). Device numbers 0 .. result-1 are accepted by the opens;
// any other number gives -1. The host checks the number against this count
// before Py_VRDL_Open, not before Py_VRDL_OpenEP: there the library's own
// refusal is the check.
PORTBRIDGE_API int Py_VRDL_Enum(void);

// Opens device number `index`; devices are counted in a fixed order (bus,
// then port path), the same as Py_VRDL_Enum's while nothing is plugged.
// Returns a handle (never -1) or -1 on failure.
PORTBRIDGE_API int Py_VRDL_Open(int index);

// As Py_VRDL_Open. Both builds reach the same bulk endpoint pair through
// either open; the host chooses this one by the port name.
PORTBRIDGE_API int Py_VRDL_OpenEP(int index);

// One transfer on `handle`. Reading: stores at most `length` bytes at
// `buffer`, waiting at most about 100 ms for data; returns the count, 0 when
// nothing came in that time, negative when the device is gone. Writing:
// sends the `length` bytes at `buffer`; returns `length` when all was sent, a
// smaller count when only that much was sent (time-out), negative when the
// device is gone or the handle unknown. `length` <= 0 returns 0.
PORTBRIDGE_API int Py_VRDL_RAWIO(int handle, int direction, uint8_t* buffer, int length);

// Closes `handle`; afterwards it is unknown to every function. Returns 0, or
// -1 for a handle that is not open.
PORTBRIDGE_API int Py_VRDL_Close(int handle);

// libPortbridge.so only. Selects the devices that count as "in download
// mode": those whose device descriptor has vendor id `vid` and product id
// `pid` (0 .. 0xFFFF each). The default is 0:0; vendor id 0 is assigned to
// no vendor and a filter with vendor id 0 matches no device, so until the
// host sets its filter Py_VRDL_Enum reports 0. Returns 0, or -1 (filter
// unchanged) when a value is out of range.
PORTBRIDGE_API int Py_VRDL_SetFilter(int vid, int pid);

// libPortbridge-sim.so only. Sets the path of the Unix stream socket on which
// the simulated device listens. NULL or "" goes back to the default, the
// environment variable VRDL_PORTBRIDGE_SIM (read at each enumeration and
// open). Py_VRDL_Enum reports 1 when the path names a socket, else 0; only
// device number 0 exists. Returns 0, or -1 when the path does not fit a
// socket address (the setting is then unchanged).
PORTBRIDGE_API int Py_VRDL_SetSimPath(const char* path);

// Function pointer types for the loader.
typedef int (*portbridge_enum_fn)(void);
typedef int (*portbridge_open_fn)(int index);
typedef int (*portbridge_rawio_fn)(int handle, int direction, uint8_t* buffer, int length);
typedef int (*portbridge_close_fn)(int handle);

#ifdef __cplusplus
}  // extern "C"
#endif
