/*
 * Process-wide time goes through one atomic pointer, which starts at the real clock and which
 * ScopedClock swaps and later puts back.
 */
#include "core/clock.h"

#include <atomic>
#include <thread>

namespace vrdl {

namespace {
RealClock g_real;
std::atomic<Clock*> g_clock{&g_real};
}  // namespace

void RealClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

bool RealClock::pause_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                          const std::function<bool()>& stop) {
  return cv.wait_for(lock, d, stop);
}

bool Clock::pause_for(std::unique_lock<std::mutex>& lock, std::condition_variable&, duration d,
                      const std::function<bool()>& stop) {
  // Unlocked during the sleep so that another thread can take the mutex and change what `stop`
  // reads; the caller gets it back locked.
  lock.unlock();
  sleep_for(d);
  lock.lock();
  return stop();
}

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

// Nested replacements must end in reverse order, as each stores back the pointer it found.
ScopedClock::ScopedClock(Clock& c) : previous_(g_clock.exchange(&c)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_); }

Clock::time_point FakeClock::now() {
  std::lock_guard<std::mutex> l(mu_);
  return now_;
}

void FakeClock::advance(duration d) {
  std::lock_guard<std::mutex> l(mu_);
  now_ += d;
}

}  // namespace vrdl
