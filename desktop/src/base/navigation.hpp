#pragma once
// The navigation guard of every window: pages may only navigate within the
// program's own embedded front end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::desktop {

// The URI scheme that serves the embedded pages ("kelo://localhost/..."); web
// views that reach custom schemes through HTTP use "http(s)://kelo.localhost".
inline constexpr std::string_view kAssetScheme = "kelo";

// WebView2 reaches custom schemes as http(s)://NAME.localhost. WebKitGTK
// serves them under their own names and resolves every *.localhost host to
// the loopback, where any program may listen: there the HTTP forms are not ours.
#ifdef _WIN32
inline constexpr bool kSchemesOverHttp = true;
#else
inline constexpr bool kSchemesOverHttp = false;
#endif

// The origin part of an absolute URL: scheme and host lower-cased, a port
// equal to the scheme's default dropped.
struct UrlOrigin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;

  bool operator==(const UrlOrigin&) const = default;
};

// A strict parser: anything unusual (white space or control characters, a
// backslash, a percent-encoded or non-ASCII host, a special scheme without
// "//", a bad port) gives nothing, so that such a URL is refused.
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

// True exactly for "kelo://localhost" (and, where schemes are reached over
// HTTP, "http(s)://kelo.localhost") without a port, whatever the path, query,
// fragment or user information.
bool is_app_url(const UrlOrigin& url);
bool is_app_url(std::string_view url);

}  // namespace kelo::desktop
