#pragma once
// The clipboard watcher: a worker thread that turns every copy the user
// makes in another application into a history entry. It polls the
// clipboard's sequence number four times a second on the platform clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include "state/app_state.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/source_app.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

inline constexpr std::int64_t kWatcherTickMs = 250;
inline constexpr std::int64_t kSourceWaitMs = 300;
inline constexpr std::uint64_t kDoubleWaitMs = 150;    // a change this soon after a double press waits
inline constexpr std::uint64_t kAppendWindowMs = 601;  // ... and one before this is appended
inline constexpr std::uint64_t kSingleWaitMs = 401;    // a change this soon after a single press waits
inline constexpr std::size_t kMinPictureBytes = 8;

enum class CopyMode { Normal, Wait, Append };

// The copy-key rule at `now` (ms since the epoch, unsigned differences): a
// double press is consumed once its change is seen, a single press is kept.
CopyMode decide_copy_mode(CopyKeyPresses& presses, std::uint64_t now);

// Width and height of PNG bytes the watcher accepts: 8 to 20 971 520 bytes
// with the signature and an IHDR header of at most 40 000 000 pixels.
// The bytes a text of `max_chars` characters can take, plus one: reading a
// text stops there, as it is then certainly too long.
std::size_t max_text_bytes_for(std::uint64_t max_chars);

std::optional<std::pair<std::uint32_t, std::uint32_t>> accepted_png_size(std::span<const std::uint8_t> png);

struct WatcherHooks {
  // Posted to the main thread after a copy consumed skip-next (the tray's
  // check mark follows it).
  std::function<void()> on_skip_next_consumed;
  // Called on the watcher thread with the outcome of each change it recorded
  // or skipped (developer tools and tests follow the captures with it).
  std::function<void(const core::CaptureOutcome&)> on_outcome;
};

class ClipboardWatcher {
 public:
  // Takes the current sequence number: what is on the clipboard now is
  // never recorded.
  ClipboardWatcher(AppState& state, platform::Platform platform, WatcherHooks hooks = {});

  // One tick after its pause: handles a new clipboard change, if any.
  void tick();

 private:
  void handle(std::uint64_t seq, CopyMode mode);
  std::optional<SourceApp> ask_source_app();
  void remove_pictureless_clips();

  AppState& state_;
  platform::Platform platform_;
  WatcherHooks hooks_;
  std::uint64_t last_seen_;
  // New picture clips whose picture could not be saved and whose removal
  // failed too; removed as soon as the database takes the delete again.
  std::vector<std::int64_t> pictureless_;
};

// The thread's loop: a 250 ms pause, then a tick, until `stop` is asked.
void run_clipboard_watcher(ClipboardWatcher& watcher, platform::Clock& clock, std::stop_token stop);
void run_clipboard_watcher(AppState& state, platform::Platform platform, WatcherHooks hooks, std::stop_token stop);

// Starts the watcher thread; the program never stops it.
std::jthread start_clipboard_watcher(AppState& state, platform::Platform platform, WatcherHooks hooks = {});

}  // namespace kelo::desktop
