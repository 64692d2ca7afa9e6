/*
 * Puts an open serial descriptor into raw 8N1 mode, changes its rate or reads the rate back, with
 * one implementation for Linux and another for other POSIX systems. Both setters read the current
 * settings, edit them and write them back, so bits they do not touch survive. Results are 0 or an
 * errno value, and no state is kept between calls.
 */
#include "serial/line_settings.h"

#include <cerrno>

#if defined(__linux__)

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vrdl::serial_detail {

namespace {

// BOTHER takes the rate as a number in c_ospeed/c_ispeed, so 1000000,
// 3000000 and any other rate the driver can make are accepted.
void set_rate(struct termios2& t, int baudrate) {
  // The rate code is a multi-bit field, so the old code must go before BOTHER is ORed in. With the
  // common Linux values, B9600 (octal 15) left under BOTHER (octal 10000) would read as B3000000
  // (octal 10015).
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baudrate);
  t.c_ospeed = static_cast<speed_t>(baudrate);
}

int get(int fd, struct termios2& t) { return ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno; }
// TCSETS2 takes effect at once, without waiting for queued output to drain.
int set(int fd, const struct termios2& t) { return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno; }

}  // namespace

int apply_raw_8n1(int fd, int baudrate) {
  if (baudrate <= 0) return EINVAL;
  struct termios2 t {};
  if (int e = get(fd, t)) return e;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem status lines, so a cable without carrier detect still works; CREAD
  // enables the receiver.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // VMIN 1 with a non-blocking descriptor: an empty device gives EAGAIN and
  // a hung-up one gives 0 or EIO, so the two cannot be confused.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  set_rate(t, baudrate);
  return set(fd, t);
}

int apply_baudrate(int fd, int baudrate) {
  if (baudrate <= 0) return EINVAL;
  struct termios2 t {};
  if (int e = get(fd, t)) return e;
  set_rate(t, baudrate);
  return set(fd, t);
}

int read_baudrate(int fd, int* baudrate) {
  struct termios2 t {};
  if (int e = get(fd, t)) return e;
  *baudrate = static_cast<int>(t.c_ospeed);
  return 0;
}

}  // namespace vrdl::serial_detail

#else  // other POSIX systems: the standard rates of <termios.h> only

#include <termios.h>

namespace vrdl::serial_detail {

namespace {

struct Rate {
  int bps;
  speed_t code;
};
const Rate kRates[] = {{9600, B9600},   {19200, B19200},   {38400, B38400},
                       {57600, B57600}, {115200, B115200}, {230400, B230400}};

// Exact match only: 115200 gives B115200, while 250000 gives EINVAL and leaves *code unset, so
// callers return before using it.
int code_of(int baudrate, speed_t* code) {
  for (const auto& r : kRates) {
    if (r.bps == baudrate) {
      *code = r.code;
      return 0;
    }
  }
  return EINVAL;
}

}  // namespace

int apply_raw_8n1(int fd, int baudrate) {
  speed_t code;
  if (int e = code_of(baudrate, &code)) return e;
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return errno;
  cfmakeraw(&t);
  // Input flow control is cleared explicitly, since binary data may contain the XON and XOFF
  // bytes.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
}

int apply_baudrate(int fd, int baudrate) {
  speed_t code;
  if (int e = code_of(baudrate, &code)) return e;
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return errno;
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
}

// A port running at a rate outside kRates gives EINVAL and leaves *baudrate unchanged.
int read_baudrate(int fd, int* baudrate) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return errno;
  speed_t code = cfgetospeed(&t);
  for (const auto& r : kRates) {
    if (r.code == code) {
      *baudrate = r.bps;
      return 0;
    }
  }
  return EINVAL;
}

}  // namespace vrdl::serial_detail

#endif
