// The clock seam: every time-out and sleep of the system goes through the
// process clock, so tests can run the 60 s, 5 s and 2 s waits without waiting.
// Event-driven waits (condition variables) keep real time; a fake clock only
// governs waits built on now() and sleep_for().
//
// Waits that the operating system or a native library does keep real time
// as well, and measure themselves on the steady clock: the serial port's
// read, write and drain time-outs (platform/serial, waits on the device's
// descriptor) and the USB receive step's test of whether a library read
// waited (busdeck). A fake clock cannot shorten the kernel's or the
// library's wait, and one that stands still would make those loops wait
// for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vrdl {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;

  // A pause of up to `d` that a stop may end early: waits on `cv` with
  // `lock` (held by the caller, as for condition_variable::wait_for) until
  // `stop()` holds or `d` has passed; returns stop(). This clock sleeps `d`
  // its own way (unlocked) and then looks at `stop`, so a pause on a fake
  // clock moves that clock; the real clock waits on the event.
  virtual bool pause_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                         const std::function<bool()>& stop);

  // Seconds since `start`: time-outs are given in seconds throughout.
  double seconds_since(time_point start) { return std::chrono::duration<double>(now() - start).count(); }
};

// The steady clock and real sleeps.
class RealClock : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override;
  bool pause_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& stop) override;
};

// The process clock. Never null; the real clock unless a test replaced it.
Clock& clock();

// Replaces the process clock for the life of the object (tests only).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// A clock that moves only when told to; sleep_for advances it at once.
class FakeClock : public Clock {
 public:
  time_point now() override;
  void sleep_for(duration d) override { advance(d); }
  void advance(duration d);

 private:
  std::mutex mu_;
  time_point now_{};
};

inline Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace vrdl
