#pragma once
// The opened pictures and thumbnails the picture addresses served lately,
// shared by every answer that serves them, and a bound on the opened bytes
// these answers hold at once. Each answer holds its bytes until the web view
// has read them: without sharing and a bound, a page asking many times for
// one large picture would hold one opened copy per request.

#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kelo/core/model.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::desktop {

struct PictureCacheLimits {
  std::size_t entries = 64;
  std::size_t cached_bytes = std::size_t{32} << 20;
  // Opened bytes alive at once, cached or held by answers not yet read;
  // opening more waits for room.
  std::size_t live_bytes = std::size_t{64} << 20;
  std::int64_t keep_ms = 60'000;  // an entry unused this long is dropped
  std::int64_t wait_ms = 5'000;   // the longest wait for room
};

class PictureCache {
 public:
  struct Key {
    core::Hash32 hash{};
    bool thumbnail = false;
    auto operator<=>(const Key&) const = default;
  };

  explicit PictureCache(PictureCacheLimits limits = {});
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // The bytes of `key`: cached, or opened by `open` while the callers of the
  // same key wait for it instead of opening it again. None when `open` gives
  // none, or when no room for more opened bytes comes within `wait_ms`.
  // `now_ms` is monotonic.
  std::optional<platform::SharedBytes> get(const Key& key, std::int64_t now_ms,
                                           const std::function<std::optional<core::Bytes>()>& open);

  // Forgets every entry (the history was erased); answers keep what they hold.
  void clear();

  // Opened bytes alive now, cached or held by answers.
  std::size_t live_bytes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kelo::desktop
