#pragma once
// The client of every call to the maker's web service: a fresh value per
// operation, the two default headers, HTTPS through `http`, and `ApiError`.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http.hpp"

namespace kelo::desktop {

// The platform name the service and the update server know this build by.
inline constexpr std::string_view kPlatformName = "linux";

// "network": no reply; "unknown": a reply without a usable code;
// "not_configured": this build has no web service to ask (nothing was sent);
// any other text: the "error" member of a failed reply, unchanged.
struct ApiError {
  std::string code{};
  bool operator==(const ApiError&) const = default;
};

inline constexpr std::string_view kNotConfigured = "not_configured";

// Whether this build can send requests to `origin`: it is set and its host
// is not under the reserved ".invalid" domain, where the default build
// settings put the web service and the update server (such a name never
// resolves, so asking it is only a failure on every start).
bool origin_configured(std::string_view origin);

struct ApiClient {
  std::string base_url{};  // the origin without trailing "/"
  std::vector<Header> headers{};
  HttpOptions options{};
};

// "x-kelo-version" only when `version` is a valid header value (an empty one
// is sent empty); "x-kelo-platform" always.
ApiClient make_api_client(std::string_view base, std::string_view version, HttpOptions options = {});

// POSTs the compact JSON of `body` (object members in ascending key order) to
// base_url + path. A 2xx reply gives its JSON (null when the body is not JSON
// or could not be read); another status gives its "error" string or "unknown".
// A base that is not configured sends nothing: "not_configured".
std::expected<nlohmann::ordered_json, ApiError> post_json(const ApiClient& client, std::string_view path,
                                                          const nlohmann::json& body);

// GETs base_url + path_and_query with the client's headers; no reply is
// "network" (with the standard-error line), a base that is not configured
// "not_configured" (nothing sent). Status and body are the caller's.
std::expected<HttpReply, ApiError> api_get(const ApiClient& client, std::string_view path_and_query,
                                           bool read_failed_body);

// The command error of a failed call: {"code": code}.
std::string api_error_json(const ApiError& error);

// Process-wide, set once at start-up before any worker thread: the service
// origin (the built-in main origin until set) and the program's version text
// (empty until set).
void set_service_base_url(std::string origin);
void set_service_app_version(std::string version);
std::string service_base_url();
std::string service_app_version();

// The built-in origin for a build: pre-release builds (an application
// identifier ending in "beta") use the pre-release service.
std::string_view service_origin_for(std::string_view app_id);

}  // namespace kelo::desktop
