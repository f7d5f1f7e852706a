#include "clipboard/picture_cache.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace kelo::desktop {

struct PictureCache::State {
  struct Entry {
    platform::SharedBytes bytes{};  // none while it is being opened
    std::int64_t used_ms = 0;
  };

  explicit State(PictureCacheLimits l) : limits(l) {}

  // Drops one entry that is not being opened: the least recently used that
  // `pick` admits. False when there is none.
  template <class Pick>
  bool drop_oldest(Pick pick) {
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.bytes && pick(it->second) && (oldest == entries.end() || it->second.used_ms < oldest->second.used_ms)) {
        oldest = it;
      }
    }
    if (oldest == entries.end()) return false;
    entries.erase(oldest);
    return true;
  }

  std::size_t cached_bytes() const {
    std::size_t total = 0;
    for (const auto& [key, entry] : entries) total += entry.bytes ? entry.bytes->size() : 0;
    return total;
  }

  const PictureCacheLimits limits;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<Key, Entry> entries;
  // Counted by the bytes' own deleter, which takes no lock: bytes may go
  // anywhere, also while the mutex is held.
  std::atomic<std::size_t> live{0};
};

PictureCache::PictureCache(PictureCacheLimits limits) : state_(std::make_shared<State>(limits)) {}

PictureCache::~PictureCache() { clear(); }  // the entries' deleters hold the state

std::optional<platform::SharedBytes> PictureCache::get(const Key& key, std::int64_t now_ms,
                                                       const std::function<std::optional<core::Bytes>()>& open) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.limits.wait_ms);
  // A release by a deleter may come between a test and the wait: the waits
  // are short, so it is seen at the next look.
  const auto nap = std::chrono::milliseconds(20);
  std::unique_lock lock(s.mutex);
  while (s.drop_oldest([&](const State::Entry& e) { return now_ms - e.used_ms >= s.limits.keep_ms; })) {
  }
  for (;;) {
    auto it = s.entries.find(key);
    if (it == s.entries.end()) break;
    if (it->second.bytes) {
      it->second.used_ms = now_ms;
      return it->second.bytes;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    s.changed.wait_for(lock, nap);  // another caller opens it
  }
  s.entries.emplace(key, State::Entry{});
  // Room first: cached entries no answer holds go, then the answers must be read.
  while (s.live.load() >= s.limits.live_bytes) {
    if (s.drop_oldest([](const State::Entry& e) { return e.bytes.use_count() == 1; })) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      s.entries.erase(key);
      s.changed.notify_all();
      return std::nullopt;
    }
    s.changed.wait_for(lock, nap);
  }
  lock.unlock();
  std::optional<core::Bytes> opened = open();
  lock.lock();
  if (!opened) {
    s.entries.erase(key);
    s.changed.notify_all();
    return std::nullopt;
  }
  const std::size_t size = opened->size();
  s.live += size;
  platform::SharedBytes bytes(new const core::Bytes(std::move(*opened)), [state = state_, size](const core::Bytes* b) {
    delete b;
    state->live -= size;
    state->changed.notify_all();
  });
  s.entries[key] = State::Entry{bytes, now_ms};
  while (s.entries.size() > s.limits.entries || s.cached_bytes() > s.limits.cached_bytes) {
    if (!s.drop_oldest([](const State::Entry&) { return true; })) break;
  }
  s.changed.notify_all();
  return bytes;
}

void PictureCache::clear() {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->entries, [](const auto& entry) { return entry.second.bytes != nullptr; });
}

std::size_t PictureCache::live_bytes() const { return state_->live.load(); }

}  // namespace kelo::desktop
