#pragma once
// The monitors of the display as the GTK shell last saw them, in physical
// pixels: written on the main thread when monitors or their scale change,
// read from any thread.

#include <mutex>
#include <vector>

#include "kelo/platform/types.hpp"

namespace kelo::platform::linux_desktop {

class MonitorSnapshot {
 public:
  void set(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  std::vector<Monitor> get() const {
    std::lock_guard lock(mutex_);
    return monitors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
};

}  // namespace kelo::platform::linux_desktop
