/*
 * Builds and sends the program's requests to its web service and turns each outcome into an
 * `ApiError` code. `make_api_client` fixes the base URL and default headers once per client.
 * `post_json` and `api_get` both check the origin with `origin_configured` before sending
 * anything, go through `http_send`, and print a standard-error line when no reply came. The
 * service origin and version live in one mutex-guarded process-wide record; the first call to each
 * setter wins, and readers fall back to the built-in origin or an empty version.
 */
#include "service/api_client.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/strict_json.hpp"
#include "kelo/core/text.hpp"
#include "service/build_settings.hpp"

namespace kelo::desktop {

namespace {

// Each field stays empty until its setter first runs, which is how the getters tell "never set"
// from a set value.
struct ServiceInputs {
  std::mutex mutex;
  std::optional<std::string> base_url;
  std::optional<std::string> version;
};

// A function-local static, so the record is built on first use and its construction is
// thread-safe.
ServiceInputs& inputs() {
  static ServiceInputs value;
  return value;
}

// Not cleaned and not written to the log file: the transport's own words.
void report_unreachable(std::string_view description) {
  const std::string line = fmt::format("kelo: the web service cannot be reached: {}\n", description);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::unexpected<ApiError> not_configured() { return std::unexpected(ApiError{std::string(kNotConfigured)}); }

}  // namespace

bool origin_configured(std::string_view origin) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view host = origin.substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of(":/?#"));
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string lower = core::ascii_lower(host);
  return !lower.empty() && lower != "invalid" && !lower.ends_with(".invalid");
}

ApiClient make_api_client(std::string_view base, std::string_view version, HttpOptions options) {
  ApiClient client;
  if (is_header_value(version)) client.headers.emplace_back("x-kelo-version", std::string(version));
  client.headers.emplace_back("x-kelo-platform", std::string(kPlatformName));
  while (base.ends_with('/')) base.remove_suffix(1);
  client.base_url = base;
  client.options = std::move(options);
  return client;
}

std::expected<nlohmann::ordered_json, ApiError> post_json(const ApiClient& client, std::string_view path,
                                                          const nlohmann::json& body) {
  if (!origin_configured(client.base_url)) return not_configured();
  HttpRequest request{.method = "POST", .url = client.base_url + std::string(path), .headers = client.headers};
  request.headers.emplace_back("Content-Type", "application/json");
  // The replace handler puts U+FFFD for invalid UTF-8 in strings instead of throwing.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = http_send(request, client.options);
  if (!reply) {
    report_unreachable(reply.error().text);
    return std::unexpected(ApiError{"network"});
  }
  // The value starts as null and stays null when the body broke off or is not strict JSON, so a
  // 2xx reply still succeeds with null.
  nlohmann::ordered_json value = nullptr;
  if (!reply->body_error) {
    if (auto parsed = parse_strict_json(reply->body)) value = std::move(*parsed);
  }
  if (reply->success()) return value;
  // Only a failed status reaches here. An object with a string "error" gives that code unchanged;
  // anything else gives "unknown".
  if (value.is_object()) {
    const auto error = value.find("error");
    if (error != value.end() && error->is_string()) return std::unexpected(ApiError{error->get<std::string>()});
  }
  return std::unexpected(ApiError{"unknown"});
}

std::expected<HttpReply, ApiError> api_get(const ApiClient& client, std::string_view path_and_query,
                                           bool read_failed_body) {
  if (!origin_configured(client.base_url)) return not_configured();
  const HttpRequest request{.method = "GET",
                            .url = client.base_url + std::string(path_and_query),
                            .headers = client.headers,
                            .read_failed_body = read_failed_body};
  auto reply = http_send(request, client.options);
  if (!reply) {
    report_unreachable(reply.error().text);
    return std::unexpected(ApiError{"network"});
  }
  return std::move(*reply);
}

std::string api_error_json(const ApiError& error) {
  return nlohmann::json{{"code", error.code}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void set_service_base_url(std::string origin) {
  auto& in = inputs();
  std::lock_guard lock(in.mutex);
  // A second call is ignored, so the first origin set stays for the rest of the process.
  if (!in.base_url) in.base_url = std::move(origin);
}

void set_service_app_version(std::string version) {
  auto& in = inputs();
  std::lock_guard lock(in.mutex);
  if (!in.version) in.version = std::move(version);
}

std::string service_base_url() {
  auto& in = inputs();
  std::lock_guard lock(in.mutex);
  return in.base_url.value_or(std::string(build::kServiceOrigin));
}

std::string service_app_version() {
  auto& in = inputs();
  std::lock_guard lock(in.mutex);
  return in.version.value_or(std::string());
}

std::string_view service_origin_for(std::string_view app_id) {
  // Only a suffix counts. "app.beta" uses the pre-release origin, while "betatest" uses the main
  // one.
  return app_id.ends_with("beta") ? build::kPrereleaseServiceOrigin : build::kServiceOrigin;
}

}  // namespace kelo::desktop
