/*
 * Tests the check that decides whether a URL belongs to the app's own asset origin, and the origin
 * parser it rests on. The first test runs a table of URLs through is_app_url. The second pins what
 * parse_url_origin returns for scheme, host and port. The third installs is_app_url as a simulated
 * window's navigation filter, so the shell's navigate obeys the same answer.
 */
#include "base/navigation.hpp"

#include <gtest/gtest.h>

#include "kelo/platform/sim/sim_desktop.hpp"

namespace kelo::desktop {
namespace {

TEST(IsAppUrl, AllowsOnlyTheOwnAssetOrigin) {
  // The HTTP rows expect kSchemesOverHttp, so one table holds on builds of either kind. A port
  // equal to the scheme's default, or an empty port, still matches. The other scheme's default
  // (https on 80), any other port, and any port at all on the kelo form are refused.
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"kelo://localhost/", true},
      {"kelo://localhost", true},
      {"kelo://localhost/settings.html?x=1#general", true},
      {"KELO://LocalHost/popup.html", true},
      {"kelo://user:pw@localhost/", true},
      // The HTTP forms are the asset origin only where the web view reaches
      // schemes over HTTP; on Linux they are whatever listens on the loopback.
      {"http://kelo.localhost/index.html", kSchemesOverHttp},
      {"https://kelo.localhost/", kSchemesOverHttp},
      {"HTTPS://KELO.LOCALHOST/", kSchemesOverHttp},
      {"http://kelo.localhost:80/", kSchemesOverHttp},
      {"https://kelo.localhost:443/x", kSchemesOverHttp},
      {"http://kelo.localhost:/", kSchemesOverHttp},
      {"http://kelo.localhost:8080/", false},
      {"https://kelo.localhost:80/", false},
      {"kelo://localhost:8080/", false},
      {"kelo://localhost:80/", false},
      {"kelo://example.com/", false},
      {"kelo:///popup.html", false},
      {"kelo:localhost", false},
      {"http://localhost/", false},
      {"http://evil.kelo.localhost/", false},
      {"http://kelo.localhost.evil.com/", false},
      {"http://kelo.localhost./", false},
      {"http://kelo.localhost@evil.com/", false},
      {"http://evil.com/?kelo.localhost", false},
      {"http://127.0.0.1/", false},
      {"http://[::1]/", false},
      {"https://www.example.com/", false},
      {"file:///home/user/x.html", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"appicon://localhost/x", false},
      {"clipimage://localhost/x", false},
      // Forms a lenient parser would normalise into the allowed origin.
      {"http:kelo.localhost/", false},
      {"http:/kelo.localhost/", false},
      {"http:\\\\kelo.localhost\\", false},
      {"http://kelo%2Elocalhost/", false},
      {"http://\xef\xbd\x8b" "elo.localhost/", false},
      {" http://kelo.localhost/", false},
      {"http://kelo.local\thost/", false},
      {"http://kelo.localhost:99999/", false},
      {"http://kelo.localhost:8a/", false},
      {"", false},
      {"kelo", false},
      {"://localhost", false},
  };
  // Streaming the URL names the failing row, since one test covers every case.
  for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.allowed) << c.url;
}

// Lower-casing and default-port removal let is_app_url compare origins field by field.
TEST(ParseUrlOrigin, LowerCasesAndDropsDefaultPorts) {
  // Port 80 on http becomes no port; a non-default port such as 8443 is kept.
  EXPECT_EQ(parse_url_origin("HTTP://Kelo.LocalHost:80/a"),
            (UrlOrigin{"http", "kelo.localhost", std::nullopt}));
  EXPECT_EQ(parse_url_origin("https://h:8443"), (UrlOrigin{"https", "h", 8443}));
  // Schemes without an authority, and file with an empty host, give no host and no port rather
  // than failing.
  EXPECT_EQ(parse_url_origin("about:blank"), (UrlOrigin{"about", std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_url_origin("file:///tmp/x"), (UrlOrigin{"file", std::nullopt, std::nullopt}));
  // An http URL with an empty host yields no origin at all, unlike file.
  EXPECT_EQ(parse_url_origin("http:///x"), std::nullopt);
}

TEST(IsAppUrl, GuardsAWindowsNavigations) {
  platform::sim::SimDesktop desktop;
  platform::WebWindowOptions options;
  options.label = "settings";
  options.page = "settings.html";
  // The filter sees each URL the window is asked to open; navigate returns false when it refuses.
  options.allow_navigation = [](std::string_view url) { return is_app_url(url); };
  ASSERT_TRUE(desktop.shell().build_window(options));
  // A same-origin page with a fragment passes the filter.
  EXPECT_TRUE(desktop.shell().navigate("settings", "kelo://localhost/settings.html#general"));
  EXPECT_FALSE(desktop.shell().navigate("settings", "https://example.com/"));
}

}  // namespace
}  // namespace kelo::desktop
