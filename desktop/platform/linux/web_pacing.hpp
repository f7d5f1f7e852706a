#pragma once
// Answers of the URI schemes are read by WebKit through paced streams.
// WebKit copies each chunk it reads of an answer into a message to the
// page's web process at once, however slowly that process takes them: the
// copies wait in this process, so a page asking for many large pictures
// would make it hold gigabytes. A paced stream gives WebKit more only while
// little of what went to the pages is unconfirmed. A round trip to a page's
// web process (a script run in a world of our own) confirms that it has
// taken every message sent to it before: messages to one process arrive in
// order. Main thread only.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "kelo/platform/types.hpp"

namespace kelo::platform::linux_desktop {

// Bytes read by WebKit and not yet confirmed taken, over all pages; a read
// past this waits for a confirmation. A page is asked to confirm once a
// quarter of it went to that page unconfirmed, so reading seldom stops.
inline constexpr std::size_t kMaxUnconfirmedBytes = std::size_t{4} << 20;
// A confirmation not come after this long counts as come, so that a page
// that never answers holds up the others only for a while.
inline constexpr unsigned kConfirmWaitMs = 5'000;

class AnswerPacer {
 public:
  AnswerPacer();
  ~AnswerPacer();
  AnswerPacer(const AnswerPacer&) = delete;
  AnswerPacer& operator=(const AnswerPacer&) = delete;

  // A stream over `bytes` for a request of `view` (none: read unpaced).
  // `consumed` runs once, from the loop, when WebKit has read the stream to
  // its end or dropped it and all it read has been confirmed taken.
  GInputStream* stream(SharedBytes bytes, WebKitWebView* view, std::function<void()> consumed);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kelo::platform::linux_desktop
