#include "kelo/platform/sim/faults.hpp"

namespace kelo::platform::sim {

void Faults::fail_next(std::string operation, int times, ErrorKind kind, std::string text) {
  if (text.empty()) text = "simulated failure of " + operation;
  std::lock_guard lock(mutex_);
  plans_[std::move(operation)] = Plan{times, PlatformError{kind, std::move(text)}};
}

void Faults::fail_always(std::string operation, ErrorKind kind, std::string text) {
  fail_next(std::move(operation), -1, kind, std::move(text));
}

void Faults::clear(std::string_view operation) {
  std::lock_guard lock(mutex_);
  if (auto it = plans_.find(operation); it != plans_.end()) plans_.erase(it);
}

void Faults::clear_all() {
  std::lock_guard lock(mutex_);
  plans_.clear();
}

std::optional<PlatformError> Faults::take(std::string_view operation) {
  std::lock_guard lock(mutex_);
  auto counted = calls_.find(operation);
  if (counted == calls_.end()) counted = calls_.emplace(std::string(operation), 0).first;
  ++counted->second;
  auto it = plans_.find(operation);
  if (it == plans_.end()) return std::nullopt;
  PlatformError error = it->second.error;
  if (it->second.remaining > 0 && --it->second.remaining == 0) plans_.erase(it);
  return error;
}

std::size_t Faults::calls(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace kelo::platform::sim
