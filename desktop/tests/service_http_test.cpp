// The web-service client and the HTTPS transport against local servers.
#include "service/api_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "https_server.hpp"

using namespace kelo::desktop;
using kelo::test::HttpsServer;
using kelo::test::TestCa;

namespace {

// Names the test CA file so the local HTTPS server's certificate verifies; the 5 s connect and 10
// s total limits keep a stuck exchange from holding up the suite.
HttpOptions test_options() {
  return HttpOptions{.ca_file = TestCa::get().ca_file(), .connect_timeout_ms = 5000, .total_timeout_ms = 10000};
}

// Holds what the server saw of a request. The handler runs on the server's thread while the test
// reads, hence the mutex. Each request overwrites every field, so only the latest request is kept.
struct Seen {
  std::mutex mutex;
  std::string path;
  std::string body;
  std::string content_type;
  std::optional<std::string> version;
  std::optional<std::string> platform;
};

class ApiClientTest : public ::testing::Test {
 protected:
  ApiClientTest() {
    // One route serves every case: the status is the number in the path and the reply body is
    // whatever the client sent in its x-reply header.
    server_.routes().Post(R"(/reply/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(seen_.mutex);
        seen_.path = req.path;
        seen_.body = req.body;
        seen_.content_type = req.get_header_value("Content-Type");
        // An absent header stays nullopt, so a dropped header can be told apart from an empty
        // value; the platform is read with get_header_value alone, which gives an empty string
        // when the header is missing.
        seen_.version = req.has_header("x-kelo-version") ? std::optional(req.get_header_value("x-kelo-version"))
                                                           : std::nullopt;
        seen_.platform = req.get_header_value("x-kelo-platform");
      }
      // The pattern admits only digits, so stoi gets a number; a 302 also gets a Location to plain
      // http, which a client following redirects would try.
      res.status = std::stoi(req.matches[1]);
      if (res.status == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
      res.set_content(req.get_header_value("x-reply"), "application/json");
    });
    server_.start();
  }

  std::expected<nlohmann::ordered_json, ApiError> post(int status, std::string reply,
                                                       std::string_view version = "1.3.2") {
    // The "///" after the origin checks that trailing slashes of the base are dropped before the
    // path is joined.
    ApiClient client = make_api_client(server_.origin() + "///", version, test_options());
    client.headers.emplace_back("x-reply", std::move(reply));
    // The body is built as a plain nlohmann::json, whose object keys are sorted, so "b" then "a"
    // is sent as {"a":"x","b":2}.
    return post_json(client, "/reply/" + std::to_string(status), nlohmann::json{{"b", 2}, {"a", "x"}});
  }

  HttpsServer server_;
  Seen seen_;
};

}  // namespace

// A 2xx status gives the parsed JSON, or null when the body is empty, not JSON or has a repeated
// member. Any other status is an error whose code is the reply's "error" string, "unknown" when
// that is missing or not a string, and left empty when the string is empty.
TEST_F(ApiClientTest, StatusAndBodyDecideTheResult) {
  struct Case {
    int status;
    std::string reply;
    std::optional<std::string> value;  // the JSON answer, or none for an error
    std::string code;
  };
  const Case cases[] = {
      {200, R"({"ok":true})", R"({"ok":true})", ""},
      {204, "", "null", ""},
      {200, "not json", "null", ""},
      {200, R"({"a":1,"a":2})", "null", ""},  // a repeated member is not a reply
      {429, R"({"error":"too_often"})", std::nullopt, "too_often"},
      {500, "<html>oops</html>", std::nullopt, "unknown"},
      {400, R"({"error":7})", std::nullopt, "unknown"},
      {400, R"({"error":""})", std::nullopt, ""},
      {302, R"({"error":"moved"})", std::nullopt, "moved"},  // never followed: the POST carries the user's data
  };
  // Each post overwrites seen_, so after the loop it holds only the last case, the 302.
  for (const Case& c : cases) {
    const auto result = post(c.status, c.reply);
    if (c.value) {
      ASSERT_TRUE(result) << c.status << " " << c.reply;
      EXPECT_EQ(result->dump(), *c.value);
    } else {
      ASSERT_FALSE(result) << c.status << " " << c.reply;
      EXPECT_EQ(result.error().code, c.code);
    }
  }
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.path, "/reply/302");  // trailing slashes of the base are dropped
  EXPECT_EQ(seen_.body, R"({"a":"x","b":2})");
  EXPECT_EQ(seen_.content_type, "application/json");
}

TEST_F(ApiClientTest, VersionHeaderOnlyWhenItIsAValidValue) {
  // cpp-httplib drops a header without a value, so the empty version is
  // checked on the client: curl sends it as "x-kelo-version;".
  const ApiClient empty = make_api_client("https://x", "");
  // The client keeps the empty version as the first header, since cpp-httplib would drop it before
  // the server could see it.
  EXPECT_EQ(empty.headers.front(), (Header{"x-kelo-version", ""}));
  // A newline or a DEL byte makes the version unusable and the header is left out; a tab and the
  // UTF-8 bytes of a non-ASCII letter are sent unchanged.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1.3.2", "1.3.2"}, {"1.3\n.2", std::nullopt}, {"a\x7f", std::nullopt}, {"a\tb", "a\tb"}, {"é", "é"}};
  for (const auto& [version, sent] : cases) {
    ASSERT_TRUE(post(200, "{}", version));
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.version, sent) << version;
    EXPECT_EQ(seen_.platform, "linux");
  }
}

// With no CA file the local server's certificate does not verify, so the exchange fails as
// "network" and prints exactly one line to standard error.
TEST_F(ApiClientTest, NoReplyIsNetworkWithOneStandardErrorLine) {
  ApiClient untrusted = make_api_client(server_.origin(), "1.3.2", HttpOptions{.connect_timeout_ms = 5000});
  ::testing::internal::CaptureStderr();
  const auto result = post_json(untrusted, "/reply/200", nlohmann::json::object());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "network");
  EXPECT_THAT(err, ::testing::StartsWith("kelo: the web service cannot be reached: "));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  // Once the server has stopped nothing listens at the origin; that too is "network", and the
  // captured line is discarded.
  server_.stop();
  ApiClient gone = make_api_client(server_.origin(), "1.3.2", test_options());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(post_json(gone, "/x", {}).error().code, "network");
  static_cast<void>(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(api_error_json(ApiError{"too_often"}), R"({"code":"too_often"})");
}

// The default build settings put the service under the reserved ".invalid"
// domain: nothing is sent there, and nothing reads as a fault.
TEST(ApiClientOrigin, AnOriginThatIsNotSetUpIsNeverAsked) {
  // Not configured: a host under "invalid" in any letter case or with a trailing dot, a bare
  // "invalid" host with a port, an empty origin and one without a scheme. "invalid" as the first
  // label of another domain counts as configured.
  const struct {
    const char* origin;
    bool configured;
  } cases[] = {
      {"https://api.kelo.invalid", false},  {"https://API.Kelo.Invalid.", false},
      {"https://invalid:8443/v1", false},   {"", false},
      {"api.example.org", false},           {"https://api.example.org", true},
      {"https://127.0.0.1:8443", true},     {"https://invalid.example.org", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_configured(c.origin), c.configured) << c.origin;
    if (c.configured) continue;
    // For an origin that is not configured, POST and GET both stop with "not_configured" and,
    // unlike a network failure, write nothing to standard error.
    const ApiClient client = make_api_client(c.origin, "1.3.2", test_options());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(post_json(client, "/v1/usage", nlohmann::json::object()).error().code, "not_configured");
    EXPECT_EQ(api_get(client, "/v1/update-policy", false).error().code, "not_configured");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.origin;
  }
}

TEST(Http, BodiesAreCappedAndBrokenTransfersAreBodyFailures) {
  HttpsServer server;
  // 2 << 20 is 2 MiB, twice the 1 MiB cap given for /big.
  const std::string big(2 << 20, 'x');
  server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  // Announces more than it sends, then closes.
  server.routes().Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
    // The provider announces 1000 bytes, writes 10 on its first call and returns false on the
    // next, so the server gives up and the client gets a short body.
    res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("0123456789", 10);
      return true;
    });
  });
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // Three 1000-byte chunks, then done at offset 3000; chunked replies carry no Content-Length.
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 3000) {
        sink.done();
        return true;
      }
      const std::string part(1000, 'c');
      sink.write(part.data(), part.size());
      return true;
    });
  });
  server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  server.start();
  // read_failed_body decides whether the body of a non-2xx reply is read at all.
  const auto get = [&](std::string path, std::size_t cap, bool read_failed = true) {
    HttpRequest request{.url = server.origin() + path, .max_body_bytes = cap, .read_failed_body = read_failed};
    return http_send(request, test_options());
  };

  // The announced 2 MiB exceeds the cap, so the reply still comes back with its status but the
  // body is never read and body_error is set.
  auto reply = get("/big", 1 << 20);  // announced above the cap
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body_error);
  EXPECT_TRUE(reply->body.empty());

  // Two chunks make 2000 bytes; the third would reach 3000, past 2500, so the transfer is cut.
  reply = get("/chunked", 2500);  // no announced length: cut while receiving
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body_error);
  EXPECT_LE(reply->body.size(), 2500u);
  // A body exactly at the cap passes: the cap is inclusive.
  reply = get("/chunked", 3000);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->body_error);
  EXPECT_EQ(reply->body.size(), 3000u);
  EXPECT_FALSE(reply->content_length);

  // 1000 announced and 10 received: the short body is an error even though the status is 200.
  reply = get("/truncated", 1 << 20);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content_length, 1000u);
  EXPECT_TRUE(reply->body_error);

  reply = get("/missing", 1 << 20, /*read_failed=*/false);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_TRUE(reply->body.empty());
  // Known statuses get their reason phrase; an unknown one such as 299 stays a bare number.
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(299), "299");

  // Plain http is never spoken.
  EXPECT_FALSE(http_send({.url = "http://127.0.0.1:1/"}, test_options()));
}

// Each trickle writes its first 100 bytes at once and each later part after 50 ms, so 1000 bytes
// are ten parts over about 450 ms.
TEST(Http, TricklingTransfersEndAtADeadlineThatGrowsWithTheirLength) {
  HttpsServer server;
  // 100 bytes every 50 ms; the length announced, or none.
  const auto trickle = [](std::size_t total, bool announce) {
    return [total, announce](const httplib::Request&, httplib::Response& res) {
      const auto part = [total](std::size_t offset, httplib::DataSink& sink) {
        if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The min keeps the last part from running past total.
        const std::string bytes(std::min<std::size_t>(100, total - offset), 't');
        return sink.write(bytes.data(), bytes.size());
      };
      if (announce) {
        res.set_content_provider(total, "application/octet-stream",
                                 [part](std::size_t offset, std::size_t, httplib::DataSink& sink) { return part(offset, sink); });
      } else {
        res.set_chunked_content_provider("application/octet-stream", [part, total](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= total) {
            sink.done();
            return true;
          }
          return part(offset, sink);
        });
      }
    };
  };
  server.routes().Get("/announced", trickle(1000, true));
  server.routes().Get("/unannounced", trickle(1000, false));
  server.routes().Get("/long", trickle(100'000, true));
  server.start();
  struct Case {
    const char* path;
    std::size_t cap;
    std::int64_t floor_ms, bytes_per_second;
    bool ends_whole;
  };
  const Case cases[] = {
      // About half a second of transfer.
      {"/announced", 1 << 20, 200, 500, true},          // 2.2 s allowed for 1000 bytes
      {"/announced", 1 << 20, 200, 10'000, false},      // 0.3 s
      {"/unannounced", 1000, 200, 10'000, false},       // the cap of 1000 bytes: 0.3 s
      {"/unannounced", 1'000'000, 200, 10'000, true},   // the cap of 1 MB: 100 s
  };
  // The deadline is the floor plus the length divided by the rate, where the length is the
  // announced one or, with none announced, the cap: 200 ms + 1000 B at 500 B/s gives 2.2 s, more
  // than the roughly 0.45 s the transfer takes.
  for (const Case& c : cases) {
    HttpOptions options = test_options();
    // With the total timeout at 0, as download_http_options also sets it, only the floor and the
    // rate bound the transfer.
    options.total_timeout_ms = 0;
    options.deadline_floor_ms = c.floor_ms;
    options.deadline_bytes_per_second = c.bytes_per_second;
    const auto reply = http_send({.url = server.origin() + c.path, .max_body_bytes = c.cap}, options);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(!reply->body_error, c.ends_whole) << c.path << " " << c.bytes_per_second;
    if (!c.ends_whole) {
      EXPECT_THAT(reply->body_error.value_or(""), ::testing::StartsWith("the transfer did not end within"));
    }
  }
  // Downloads get a deadline however their caller set the other limits.
  const HttpOptions download = download_http_options(test_options());
  // A 1 MiB download thus gets 300 s plus 1048576 / 32768 = 32 s, 332 s in all.
  EXPECT_EQ(download.total_timeout_ms, 0);
  EXPECT_EQ(download.deadline_floor_ms, 300'000);
  EXPECT_EQ(download.deadline_bytes_per_second, 32 * 1024);

  // Cancelled from elsewhere: at once, also before any reply.
  std::atomic<bool> cancel{false};
  // on_part raises the flag after the first part arrives, so the transfer stops partway through
  // /long with kTransferCancelled as its body error.
  HttpRequest request{.url = server.origin() + "/long",
                      .max_body_bytes = 1 << 20,
                      .on_part = [&](std::size_t, std::optional<std::uint64_t>) { cancel = true; },
                      .cancel = &cancel};
  const auto cancelled = http_send(request, test_options());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->body_error, std::string(kTransferCancelled));
  EXPECT_LT(cancelled->body.size(), 100'000u);
  // The flag is still set, so the second send fails before any reply and reports the same text as
  // its error.
  const auto never = http_send(request, test_options());
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().text, kTransferCancelled);
}
