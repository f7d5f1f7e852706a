/*
 * Sends one HTTPS request with libcurl and maps the outcome to a reply or a failure. A `Transfer`
 * holds the per-request state that three callbacks share. `on_header` records the status and
 * announced length when a final header block ends, and may stop a failed or oversized reply there.
 * `on_body` appends within the cap, and `on_progress` checks cancellation and the deadline.
 * `http_send` sets the options, runs the transfer, and uses `head_done` to tell "no reply"
 * (`HttpFailure`) from a reply whose body broke off (`body_error`).
 */
#include "service/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace kelo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// The request and options are borrowed; both belong to the caller of `http_send` and outlive the
// transfer.
struct Transfer {
  const HttpRequest& request;
  const HttpOptions& options;
  CURL* curl = nullptr;
  HttpReply reply{};
  bool head_done = false;
  std::optional<std::string> stop_reason{};  // why a callback ended the transfer
  bool skipped = false;                      // a failed reply's body left unread
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> deadline{};

  // The whole transfer's time: a floor and the length at the slowest rate allowed.
  void set_deadline(std::uint64_t length) {
    // With no rate, the deadline is never set.
    if (options.deadline_bytes_per_second <= 0) return;
    const auto rate = static_cast<std::uint64_t>(options.deadline_bytes_per_second);
    const std::uint64_t ms = length / rate * 1000 + length % rate * 1000 / rate;
    deadline = started + std::chrono::milliseconds(options.deadline_floor_ms) +
               std::chrono::milliseconds(std::min<std::uint64_t>(ms, std::uint64_t{1} << 40));
  }
};

bool starts_with_status_line(std::string_view line) { return line.starts_with("HTTP/"); }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // A status line starts a new header block, such as the final reply after an interim 1xx.
  if (starts_with_status_line(line)) t.head_done = false;
  // Only the blank line that ends a header block does the work below; other header lines pass
  // through unread.
  if (line != "\r\n" && line != "\n") return length;

  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // For example, "100 Continue": `head_done` stays false until the real status arrives.
  if (status >= 100 && status < 200) return length;  // an interim reply: the real one follows
  t.head_done = true;
  t.reply.status = status;
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0) t.reply.content_length = static_cast<std::uint64_t>(announced);

  // Returning 0 aborts curl with an error. `skipped` lets `http_send` still return the status with
  // an empty body and no `body_error`.
  if (!t.reply.success() && !t.request.read_failed_body) {
    t.skipped = true;
    return 0;
  }
  // An announced length over the cap stops the transfer before any body byte; `head_done` is
  // already true, so this becomes a `body_error`.
  if (t.reply.content_length && *t.reply.content_length > t.request.max_body_bytes) {
    t.stop_reason = fmt::format("the reply is larger than {} bytes", t.request.max_body_bytes);
    return 0;
  }
  // From here the deadline follows the announced length instead of the body cap.
  if (t.reply.content_length) t.set_deadline(*t.reply.content_length);
  return length;
}

// Called at least once a second while the transfer runs.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request.cancel && t.request.cancel->load()) {
    t.stop_reason = std::string(kTransferCancelled);
    return 1;
  }
  if (t.deadline && Clock::now() > *t.deadline) {
    const auto allowed = std::chrono::duration_cast<std::chrono::seconds>(*t.deadline - t.started).count();
    t.stop_reason = fmt::format("the transfer did not end within {} s", allowed);
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // An announced length can lie: the cap holds for what actually arrives.
  if (length > t.request.max_body_bytes - t.reply.body.size()) {
    t.stop_reason = fmt::format("the reply is larger than {} bytes", t.request.max_body_bytes);
    return 0;
  }
  t.reply.body.append(data, length);
  if (t.request.on_part) t.request.on_part(length, t.reply.content_length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Values the caller already set are kept. Only an unset low-speed rule becomes 1 KiB/s for 30 s,
// and only an unset deadline becomes 300 s plus 32 KiB/s.
HttpOptions download_http_options(HttpOptions base) {
  base.total_timeout_ms = 0;
  if (base.low_speed_seconds == 0) {
    base.low_speed_bytes = 1024;
    base.low_speed_seconds = 30;
  }
  if (base.deadline_bytes_per_second == 0) {
    base.deadline_floor_ms = 300'000;
    base.deadline_bytes_per_second = 32 * 1024;
  }
  return base;
}

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// CR and LF are among the rejected bytes, so a value cannot end its header line early. The empty
// value passes.
bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b != 127);
  });
}

std::expected<HttpReply, HttpFailure> http_send(const HttpRequest& request, const HttpOptions& options) {
  http_global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{"the HTTP client could not be made"});

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl_slist_append returns the new head, or null with the list unchanged. Releasing and then
  // resetting hands ownership to the new head without freeing the chain.
  const auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    static_cast<void>(headers.release());
    headers.reset(next);
    return true;
  };
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers) {
    // Headers with invalid values are skipped silently, not reported.
    if (!is_header_value(value)) continue;
    // curl drops "Name:" without a value; "Name;" sends it empty.
    headers_ok = headers_ok && add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // An empty "Expect:" stops curl from adding "Expect: 100-continue" to POSTs.
  if (request.method == "POST") headers_ok = headers_ok && add_header("Expect:");
  if (!headers_ok) return std::unexpected(HttpFailure{"out of memory"});

  Transfer t{.request = request, .options = options, .curl = curl.get()};
  // Until a length is announced, the deadline is computed from the body cap.
  t.set_deadline(request.max_body_bytes);  // until a length is announced
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Only HTTPS is allowed, for the first URL and any redirect, and redirects are not followed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // No signals are used for time-outs, which curl needs when called from several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout_ms));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout_ms));
  if (options.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_seconds));
  }
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The progress callback is enabled only when there is a cancel flag or a deadline to check.
  if (request.cancel || t.deadline) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl does not copy POSTFIELDS, so `request.body` must stay alive through
    // `curl_easy_perform`; it does, being borrowed for the whole call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return std::move(t.reply);
  // No final status line arrived. A callback's reason, such as cancellation, wins over curl's
  // error buffer, and curl's generic text is used only when the buffer is empty.
  if (!t.head_done) {
    if (t.stop_reason) return std::unexpected(HttpFailure{std::move(*t.stop_reason)});
    return std::unexpected(HttpFailure{error[0] != '\0' ? std::string(error) : curl_easy_strerror(code)});
  }
  // The status line arrived: what failed is the body.
  if (t.skipped) return std::move(t.reply);
  if (t.stop_reason) {
    t.reply.body_error = std::move(t.stop_reason);
  } else {
    t.reply.body_error = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
  }
  return std::move(t.reply);
}

// A linear search of the table; a code it lacks, such as 599, gives "599".
std::string status_with_reason(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {418, "I'm a teapot"},
      {429, "Too Many Requests"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return std::to_string(status);
}

}  // namespace kelo::desktop
