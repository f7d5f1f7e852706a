#include "kelo/core/compact.hpp"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kelo/core/fatal.hpp"

namespace kelo::core {

// Zero before any code runs, and never torn down.
std::array<std::atomic<std::string*>, 32> detail::interned_segments{};

namespace {

// Readers need no lock: a handle reaches another thread only through
// whatever passed the record holding it, after the string was written.
class StringPool {
 public:
  std::uint32_t intern(std::string_view text) {
    // The last handles this thread made, by hash: loading a history interns
    // the same few names a hundred thousand times, here without a lock.
    thread_local std::array<std::uint32_t, 64> recent{};
    std::uint32_t& cached = recent[std::hash<std::string_view>{}(text) % recent.size()];
    if (cached == 0 || detail::interned_string(cached) != text) cached = find_or_add(text);
    return cached;
  }

  std::size_t bytes() const {
    std::shared_lock lock(mutex_);
    return bytes_;
  }

 private:
  std::uint32_t find_or_add(std::string_view text) {
    {
      std::shared_lock lock(mutex_);
      if (auto found = handles_.find(text); found != handles_.end()) return found->second;
    }
    std::unique_lock lock(mutex_);
    if (auto found = handles_.find(text); found != handles_.end()) return found->second;
    if (last_ == std::numeric_limits<std::uint32_t>::max()) fatal("too many distinct interned strings");
    const std::uint32_t handle = ++last_;
    const int segment = std::bit_width(handle) - 1;
    if (handle == std::uint32_t{1} << segment) {
      detail::interned_segments[segment].store(new std::string[handle], std::memory_order_release);
    }
    std::string& slot = detail::interned_string(handle);
    slot.assign(text);
    bytes_ += sizeof(std::string) + (slot.size() > 15 ? slot.capacity() + 1 : 0) + kMapEntryBytes;
    handles_.emplace(slot, handle);
    return handle;
  }

  // A node of the map (view, handle, hash, link) and its bucket.
  static constexpr std::size_t kMapEntryBytes = 48;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string_view, std::uint32_t> handles_;  // views of the pooled strings
  std::uint32_t last_ = 0;
  std::size_t bytes_ = 0;
};

StringPool& pool() {
  // Never destroyed: names may still be interned while statics are torn down.
  static StringPool* const instance = new StringPool;
  return *instance;
}

}  // namespace

InternedString::InternedString(const std::optional<std::string>& text) : handle_(text ? intern(*text) : 0) {}

std::uint32_t InternedString::intern(std::string_view text) { return pool().intern(text); }

const std::string& InternedString::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return **this;
}

std::size_t InternedString::pool_bytes() { return pool().bytes(); }

}  // namespace kelo::core
