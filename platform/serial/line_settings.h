// Terminal line settings of an open serial descriptor, kept apart from
// serial_port.cc because Linux's termios2 header cannot share a translation
// unit with <termios.h>. Each returns 0 or an errno value.
#pragma once

namespace vrdl::serial_detail {

// Raw bytes, 8 data bits, no parity, 1 stop bit, no flow control, receiver
// on, modem lines ignored, at `baudrate` bit/s. Reads return as soon as one
// byte is there (the descriptor is non-blocking; callers poll).
int apply_raw_8n1(int fd, int baudrate);
// Changes only the rate.
int apply_baudrate(int fd, int baudrate);
// The rate the device reports.
int read_baudrate(int fd, int* baudrate);

}  // namespace vrdl::serial_detail
