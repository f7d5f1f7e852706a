/*
 * Parses a URL into its lowercased scheme, plain host and non-default port with a narrow grammar
 * that refuses anything a browser would have to decode or map. From that origin it decides whether
 * the URL is one of the application's own asset URLs.
 */
#include "base/navigation.hpp"

#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Host names only: ASCII letters, digits, '-' and '.'. Everything that a
// browser would decode or map first (percent-encoding, IDNA, IPv6) is refused.
bool is_plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    // Any space, control byte, DEL or backslash refuses the whole URL instead of being normalized.
    if (b <= 0x20 || b == 0x7F || c == '\\') return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlOrigin origin;
  origin.scheme = core::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    // "about:blank", "data:...": no host. A special scheme always has one.
    if (is_special(origin.scheme)) return std::nullopt;
    return origin;
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (const std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    const std::string_view digits = authority.substr(port_colon + 1);
    if (!digits.empty()) {
      std::uint32_t port = 0;
      for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit stops the value long before it could overflow.
        if (port > 65535) return std::nullopt;
      }
      if (default_port(origin.scheme) != port) origin.port = static_cast<std::uint16_t>(port);
    }
  }
  if (host.empty()) {
    if (is_special(origin.scheme) && origin.scheme != "file") return std::nullopt;
    return origin;
  }
  if (!is_plain_host(host)) return std::nullopt;
  origin.host = core::ascii_lower(host);
  return origin;
}

bool is_app_url(const UrlOrigin& url) {
  // An explicit non-default port or a missing host never belongs to the application.
  if (url.port || !url.host) return false;
  if (url.scheme == kAssetScheme) return *url.host == "localhost";
  if (kSchemesOverHttp && (url.scheme == "http" || url.scheme == "https")) {
    // Only when kSchemesOverHttp is set, the host must be the asset scheme's name followed by
    // ".localhost".
    return *url.host == std::string(kAssetScheme) + ".localhost";
  }
  return false;
}

bool is_app_url(std::string_view url) {
  const std::optional<UrlOrigin> origin = parse_url_origin(url);
  return origin && is_app_url(*origin);
}

}  // namespace kelo::desktop
