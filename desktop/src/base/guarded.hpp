#pragma once
// A value behind its own mutex: the one way AppState shares a member that
// changes. `lock` waits; `try_lock` never does (what keyboard-hook callbacks
// use, letting the key pass when the member is busy).

#include <mutex>
#include <optional>
#include <utility>

namespace kelo::desktop {

template <class T>
class Guarded {
 public:
  // Access to the value while the lock is held.
  class Lock {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Lock(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(std::unique_lock(mutex_), value_); }

  std::optional<Lock> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Lock(std::move(lock), value_);
  }

  // A copy of the value, taken under the lock.
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace kelo::desktop
