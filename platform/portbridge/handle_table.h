// HandleTable: the open devices of the USB access library, by handle number.
// Entries are shared pointers so that a close in one thread never frees a
// device under a transfer that another thread is running on it: the device
// goes away when the last transfer holding it returns.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace vrdl::portbridge {

template <class Device>
class HandleTable {
 public:
  // Stores `device` and returns its new handle (always > 0). Handles are not
  // reused soon, so a stale handle of a closed device does not reach a new one.
  int add(std::shared_ptr<Device> device) {
    std::lock_guard<std::mutex> lock(mu_);
    do {
      next_ = next_ >= kMaxHandle ? 1 : next_ + 1;
    } while (devices_.count(next_) != 0);
    devices_[next_] = std::move(device);
    return next_;
  }

  // The device of `handle`, or null when it is not open.
  std::shared_ptr<Device> get(int handle) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(handle);
    return it == devices_.end() ? nullptr : it->second;
  }

  // Takes `handle` out of the table; null when it was not open.
  std::shared_ptr<Device> remove(int handle) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(handle);
    if (it == devices_.end()) return nullptr;
    auto device = std::move(it->second);
    devices_.erase(it);
    return device;
  }

 private:
  static constexpr int kMaxHandle = 0x7FFFFFFF;
  std::mutex mu_;
  std::map<int, std::shared_ptr<Device>> devices_;
  int next_ = 0;
};

}  // namespace vrdl::portbridge
