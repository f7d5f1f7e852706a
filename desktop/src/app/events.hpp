#pragma once
// Events to the pages. The platform shell sends them to every window; tests
// record them.

#include <expected>
#include <string>
#include <string_view>

namespace kelo::desktop {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with a JSON payload to every page; the error is the
  // framework's text.
  virtual std::expected<void, std::string> emit_to_all(std::string_view event,
                                                       std::string_view payload_json) = 0;
};

}  // namespace kelo::desktop
