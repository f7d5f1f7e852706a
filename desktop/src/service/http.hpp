#pragma once
// One HTTPS request per call over libcurl (the only user of curl.h): HTTPS
// only, no redirects, certificate verification always on, bounded bodies.
// Bodies are never logged.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::desktop {

inline constexpr std::size_t kMaxJsonReplyBytes = std::size_t{1} << 20;  // 1 MiB

// Transport settings. The defaults are the program's; only tests and the
// probe pass a CA file or shorter time-outs.
struct HttpOptions {
  std::string ca_file{};  // empty: the system's trusted roots
  std::int64_t connect_timeout_ms = 10'000;
  std::int64_t total_timeout_ms = 30'000;  // 0: no limit on the whole transfer
  // A transfer slower than this many bytes a second for this many seconds fails.
  std::int64_t low_speed_bytes = 0;
  std::int64_t low_speed_seconds = 0;
  // A whole transfer must end within `deadline_floor_ms` plus its announced
  // length (the request's body cap when none is announced) at
  // `deadline_bytes_per_second`. 0: no such deadline.
  std::int64_t deadline_floor_ms = 0;
  std::int64_t deadline_bytes_per_second = 0;
};

// Large downloads: no fixed total limit, but a stalled transfer ends, and so
// does one that trickles: 5 minutes plus the length at 32 KiB a second.
HttpOptions download_http_options(HttpOptions base = {});

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url{};
  std::vector<Header> headers{};  // an empty value is sent as "Name;"
  std::string body{};             // POST only
  std::size_t max_body_bytes = kMaxJsonReplyBytes;
  bool read_failed_body = true;  // false: a reply outside 200..=299 is not read
  // Each received part: its length and the announced total (none when the
  // reply states none).
  std::function<void(std::size_t part, std::optional<std::uint64_t> total)> on_part{};
  // Set by another thread to end the transfer (within a second).
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kTransferCancelled = "the transfer was cancelled";

struct HttpReply {
  long status = 0;
  std::optional<std::uint64_t> content_length{};
  std::string body{};
  // Set when the body could not be read whole (broken transfer, time-out,
  // larger than allowed); `body` then holds what arrived.
  std::optional<std::string> body_error{};
  bool success() const { return status >= 200 && status <= 299; }
};

// No reply: the transfer failed before a status line arrived.
struct HttpFailure {
  std::string text{};  // the HTTP client's own description
};

// Must run before any other thread starts; later calls do nothing.
void http_global_init();

std::expected<HttpReply, HttpFailure> http_send(const HttpRequest& request, const HttpOptions& options);

// A header value may hold TAB and every byte from 32 except 127.
bool is_header_value(std::string_view value);

// "404 Not Found"; the number alone for a code without a standard phrase.
std::string status_with_reason(long status);

}  // namespace kelo::desktop
