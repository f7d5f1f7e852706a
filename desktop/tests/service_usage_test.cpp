// The usage report and the usage commands in the started program, against a
// local HTTPS server that plays the web service and records every body.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "state/config.hpp"
#include "base/log.hpp"
#include "https_server.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/usage.hpp"
#include "popup_fixture.hpp"
#include "service/usage_report.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// 2026-11-20 10:00 UTC: reported days start on 2026-10-31.
constexpr std::int64_t kNow = (core::kFirstUsageDay + 20) * core::kMsPerDay + 10 * core::kMsPerHour;
constexpr std::int64_t kFirstReportedMs = core::kFirstUsageDay * core::kMsPerDay;
constexpr std::string_view kToken = "tok-3f9a1c-secret";

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::function<void(httplib::Response&)> custom{};  // replaces the above
};

struct Request {
  std::string path{};
  std::string body{};
  std::string platform{};
};

class UsageFixture : public PopupFixture {
 protected:
  UsageFixture() {
    server_.routes().Post(R"(/v1/usage(/delete)?)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.path, req.body, req.get_header_value("x-kelo-platform")});
        reply = replies_[req.path];
      }
      if (reply.custom) return reply.custom(res);
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type.c_str());
    });
    server_.routes().Get(R"(/elsewhere)", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.path, "", ""});
    });
    server_.start();
    reply("/v1/usage", {.body = R"({"days":3})"});
    reply("/v1/usage/delete", {.body = R"({"deleted":2})"});
  }
  ~UsageFixture() override { stop(); }  // queued tasks end before the server does

  void SetUp() override {
    PopupFixture::SetUp();
    sim().clock().set_wall_ms(kNow);
    desktop::UpdateEnv& env = *app().updates;
    env.service_origin = server_.origin();
    env.service_http = {.ca_file = TestCa::get().ca_file(), .connect_timeout_ms = 5000, .total_timeout_ms = 10000};
  }

  void reply(const std::string& path, Reply canned) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(canned);
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits in real time for the n-th request (tasks answer from other threads).
  bool wait_for_requests(std::size_t n) {
    for (int i = 0; i < 1000 && requests().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requests().size() >= n;
  }

  void add_usage(std::int64_t at, std::uint32_t copied, std::uint32_t pasted = 0) {
    core::add_usage(state().history.lock()->store, core::UsageCounters{.copied = copied, .pasted = pasted}, at);
  }
  std::optional<std::int64_t> marker(core::UsageMarker which) {
    auto history = state().history.lock();
    return core::read_usage_marker(history->store, which).value();
  }
  void set_marker(core::UsageMarker which, std::optional<std::int64_t> at) {
    auto history = state().history.lock();
    ASSERT_TRUE(core::write_usage_marker(history->store, which, at));
  }
  void set_token(std::optional<std::string> token) { *state().service_token.lock() = std::move(token); }
  void set_consent(bool on) { state().config.lock()->send_usage_weekly = on; }
  std::string log_text() { return read_file(*desktop::log_folder() / desktop::kLogFileName); }

  std::pair<bool, std::string> settings(std::string_view command, std::string args = "{}") {
    return call(command, std::move(args), "settings");
  }

  HttpsServer server_;

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Request> requests_;
};

class UsageReport : public UsageFixture {};
class UsageCommands : public UsageFixture {};

TEST_F(UsageReport, SendsExactlyTheDaysThePreviewShows) {
  add_usage(kNow - 2 * core::kMsPerDay, 2);
  add_usage(kNow - core::kMsPerDay, 1, 1);
  add_usage(kNow - core::kMsPerDay + core::kMsPerHour, 4);
  add_usage(kNow, 1);
  const auto preview = settings("usage_preview");
  ASSERT_TRUE(preview.first) << preview.second;
  EXPECT_EQ(preview.second,
            R"([{"day":"2026-11-18","copied":2,"used":0,"pasted":0,"older":0,"other_app":0,"kept":0,"merged":0},)"
            R"({"day":"2026-11-19","copied":5,"used":0,"pasted":1,"older":0,"other_app":0,"kept":0,"merged":0},)"
            R"({"day":"2026-11-20","copied":1,"used":0,"pasted":0,"older":0,"other_app":0,"kept":0,"merged":0}])");

  // The explicit button: no consent, no token.
  EXPECT_EQ(settings("send_usage"), ok("3"));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/usage");
  EXPECT_EQ(sent[0].platform, "linux");
  const Json body = Json::parse(sent[0].body);
  EXPECT_EQ(body["days"], Json::parse(preview.second));
  EXPECT_EQ(body["token"], "");
  // Compact, members in ascending order.
  EXPECT_TRUE(sent[0].body.starts_with(
      R"({"days":[{"copied":2,"day":"2026-11-18","kept":0,"merged":0,"older":0,"other_app":0,"pasted":0,"used":0},)"))
      << sent[0].body;
  EXPECT_EQ(marker(core::UsageMarker::Sent), kNow);
  EXPECT_EQ(settings("usage_stats").second.substr(settings("usage_stats").second.find("\"sent_at\"")),
            "\"sent_at\":" + std::to_string(kNow) + "}");
}

TEST_F(UsageReport, TheFirstSweepMinuteSendsOneReportAndTheTokenStaysSecret) {
  add_usage(kNow - core::kMsPerDay, 3);
  set_consent(true);
  set_token(std::string(kToken));
  testing::internal::CaptureStderr();
  sim().advance(60'000);  // the 60th sweep pass starts the task
  ASSERT_TRUE(wait_for_requests(1));
  for (int i = 0; i < 1000 && !marker(core::UsageMarker::Sent); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::int64_t attempt = state().last_usage_attempt.copy().value_or(0);
  EXPECT_GE(attempt, kNow);
  EXPECT_EQ(marker(core::UsageMarker::Sent), std::optional<std::int64_t>(attempt));
  EXPECT_EQ(Json::parse(requests()[0].body)["token"], kToken);

  sim().advance(60'000);  // a minute later the attempt is too recent
  stop();                 // every queued task has run
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(err.find(kToken), std::string::npos);
  // Data, configuration and local folders all live below the test's home.
  for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find(kToken), std::string::npos) << entry.path();
    }
  }
}

TEST_F(UsageReport, AFailedAttemptKeepsTheMarkAndWaitsAnHour) {
  set_consent(true);
  set_token(std::string(kToken));
  set_marker(core::UsageMarker::Sent, kNow - 8 * core::kMsPerDay);
  reply("/v1/usage", {.status = 500, .body = "<html>down</html>", .content_type = "text/html"});
  desktop::run_usage_report_task(*app().updates);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(marker(core::UsageMarker::Sent), kNow - 8 * core::kMsPerDay);
  EXPECT_NE(log_text().find("weekly usage statistics not sent: unknown"), std::string::npos);

  reply("/v1/usage", {.body = R"({"days":1})"});
  sim().clock().set_wall_ms(kNow + core::kMsPerHour - 1);
  desktop::run_usage_report_task(*app().updates);
  EXPECT_EQ(requests().size(), 1u);
  sim().clock().set_wall_ms(kNow + core::kMsPerHour);
  desktop::run_usage_report_task(*app().updates);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(marker(core::UsageMarker::Sent), kNow + core::kMsPerHour);
  // Within 7 days of an accepted report nothing goes, whatever the attempt.
  state().last_usage_attempt.lock()->reset();
  sim().clock().set_wall_ms(kNow + core::kMsPerHour + 7 * core::kMsPerDay - 1);
  desktop::run_usage_report_task(*app().updates);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(UsageReport, TheWeeklyTaskNeedsConsentAndAToken) {
  set_token(std::nullopt);
  set_consent(true);
  desktop::run_usage_report_task(*app().updates);
  set_token(std::string(kToken));
  set_consent(false);
  desktop::run_usage_report_task(*app().updates);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(state().last_usage_attempt.copy());
}

TEST(UsageReportGates, DifferencesSaturateAndFutureTimesHoldBack) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::optional<std::int64_t> sent, attempt;
    std::int64_t now;
    bool due;
  } cases[] = {
      {std::nullopt, std::nullopt, kNow, true},
      {kNow - desktop::kUsageResendMs + 1, std::nullopt, kNow, false},
      {kNow - desktop::kUsageResendMs, std::nullopt, kNow, true},
      {kNow + 1, std::nullopt, kNow, false},
      {kMin, std::nullopt, kNow, true},
      {kMax, std::nullopt, 0, false},
      {std::nullopt, kNow - desktop::kUsageRetryMs + 1, kNow, false},
      {std::nullopt, kNow - desktop::kUsageRetryMs, kNow, true},
      {std::nullopt, kMin, kNow, true},
      {std::nullopt, kMax, kNow, false},
      {kMin, kMin, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::usage_report_due(c.sent, c.attempt, c.now), c.due)
        << c.sent.value_or(-1) << " " << c.attempt.value_or(-1) << " " << c.now;
  }
}

TEST_F(UsageReport, AStoredMarkAtTheEdgeOfTheRangeDoesNotOverflow) {
  set_consent(true);
  set_token(std::string(kToken));
  set_marker(core::UsageMarker::Sent, std::numeric_limits<std::int64_t>::min());
  desktop::run_usage_report_task(*app().updates);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(UsageReport, BadRepliesAnswerTheirCodeAndKeepTheMark) {
  set_marker(core::UsageMarker::Sent, 5);
  const std::string big(desktop::kMaxJsonReplyBytes + 10, ' ');
  const struct {
    Reply reply;
    std::string answer;
  } cases[] = {
      {{.body = R"({"days":"3"})"}, R"({"code":"unknown"})"},
      {{.body = R"({"days":-1})"}, R"({"code":"unknown"})"},
      {{.body = R"({"days":3.0})"}, R"({"code":"unknown"})"},
      {{.body = R"({"accepted":3})"}, R"({"code":"unknown"})"},
      {{.body = "three", .content_type = "text/plain"}, R"({"code":"unknown"})"},
      {{.body = R"({"days":3)" + big + "}"}, R"({"code":"unknown"})"},
      {{.status = 429, .body = R"({"error":"too_often"})"}, R"({"code":"too_often"})"},
      {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"}, R"({"code":"unknown"})"},
      {{.status = 400, .body = R"({"error":7})"}, R"({"code":"unknown"})"},
      {{.status = 400, .body = R"({"error":""})"}, R"({"code":""})"},
      {{.custom = [](httplib::Response& res) { res.set_redirect("/elsewhere"); }}, R"({"code":"unknown"})"},
  };
  for (const auto& c : cases) {
    reply("/v1/usage", c.reply);
    EXPECT_EQ(settings("send_usage"), std::pair(false, c.answer)) << c.reply.body.substr(0, 40);
    EXPECT_EQ(marker(core::UsageMarker::Sent), 5);
  }
  for (const Request& request : requests()) EXPECT_NE(request.path, "/elsewhere");  // redirects are not followed
}

TEST_F(UsageReport, NoReplyIsNetworkWithOneLineOnStandardError) {
  set_consent(true);
  set_token(std::string(kToken));
  const struct {
    std::string origin;
    desktop::HttpOptions http;
  } cases[] = {
      {"https://127.0.0.1:1", {.ca_file = TestCa::get().ca_file(), .connect_timeout_ms = 5000}},
      {server_.origin(), {.connect_timeout_ms = 5000}},  // the test CA is not trusted
  };
  for (const auto& c : cases) {
    app().updates->service_origin = c.origin;
    app().updates->service_http = c.http;
    testing::internal::CaptureStderr();
    EXPECT_EQ(settings("send_usage"), std::pair(false, std::string(R"({"code":"network"})")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelo: the web service cannot be reached: "), std::string::npos) << err;
    EXPECT_EQ(err.find(kToken), std::string::npos);
  }
  desktop::run_usage_report_task(*app().updates);
  EXPECT_NE(log_text().find("weekly usage statistics not sent: network"), std::string::npos);
  EXPECT_EQ(log_text().find(kToken), std::string::npos);
  EXPECT_EQ(marker(core::UsageMarker::Sent), std::nullopt);
}

TEST_F(UsageReport, ASlowBodyIsUnknown) {
  reply("/v1/usage", {.custom = [](httplib::Response& res) {
                        res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
                          sink.write(R"({"days":)", 8);
                          std::this_thread::sleep_for(std::chrono::milliseconds(3000));
                          sink.write("3}", 2);
                          sink.done();
                          return true;
                        });
                      }});
  app().updates->service_http.total_timeout_ms = 1000;
  EXPECT_EQ(settings("send_usage"), std::pair(false, std::string(R"({"code":"unknown"})")));
  EXPECT_EQ(marker(core::UsageMarker::Sent), std::nullopt);
}

TEST_F(UsageCommands, WithdrawingClearsTheSentMark) {
  set_token(std::string(kToken));
  set_marker(core::UsageMarker::Sent, kNow - 1000);
  reply("/v1/usage/delete", {.body = R"({"deleted":-2})"});
  EXPECT_EQ(settings("delete_sent_usage"), std::pair(false, std::string(R"({"code":"unknown"})")));
  EXPECT_EQ(marker(core::UsageMarker::Sent), kNow - 1000);
  reply("/v1/usage/delete", {.body = R"({"deleted":2,"other":true})"});
  EXPECT_EQ(settings("delete_sent_usage"), ok("2"));
  EXPECT_EQ(marker(core::UsageMarker::Sent), std::nullopt);
  EXPECT_EQ(settings("usage_stats"), ok(R"({"hours":[],"sent_at":null})"));
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[1].path, "/v1/usage/delete");
  EXPECT_EQ(requests()[1].body, R"({"token":")" + std::string(kToken) + R"("})");
}

TEST_F(UsageCommands, StatsAndPreviewReadTheCounters) {
  EXPECT_EQ(settings("usage_preview"), ok("[]"));
  EXPECT_EQ(settings("usage_stats"), ok(R"({"hours":[],"sent_at":null})"));
  add_usage(kNow, 2, 1);
  add_usage(kFirstReportedMs - 1, 9);  // a day before reports begin: counted, never reported
  set_marker(core::UsageMarker::Sent, 77);
  const std::int64_t hour = kNow / core::kMsPerHour;
  const std::int64_t early = (kFirstReportedMs - 1) / core::kMsPerHour;
  EXPECT_EQ(settings("usage_stats"),
            ok(R"({"hours":[{"hour":)" + std::to_string(early) +
               R"(,"copied":9,"used":0,"pasted":0,"older":0,"other_app":0,"kept":0,"merged":0},{"hour":)" +
               std::to_string(hour) +
               R"(,"copied":2,"used":0,"pasted":1,"older":0,"other_app":0,"kept":0,"merged":0}],"sent_at":77})"));
  EXPECT_EQ(settings("usage_preview"),
            ok(R"([{"day":"2026-11-20","copied":2,"used":0,"pasted":1,"older":0,"other_app":0,"kept":0,"merged":0}])"));
  // The settings page's alone.
  EXPECT_FALSE(call("usage_stats").first);
  EXPECT_FALSE(call("send_usage").first);
}

TEST_F(UsageCommands, TheQuestionIsAskedOnlyWithATokenAfterTwoWeeks) {
  add_usage(kNow - core::kAskUsageAfterMs, 1);
  EXPECT_EQ(call("usage_prompt"), ok("false"));  // no token
  set_token(std::string(kToken));
  EXPECT_EQ(call("usage_prompt"), ok("true"));
  set_consent(true);
  EXPECT_EQ(call("usage_prompt"), ok("false"));
  set_consent(false);

  EXPECT_EQ(call("answer_usage_prompt", R"({"share":false})"), ok("null"));
  EXPECT_EQ(marker(core::UsageMarker::Asked), kNow);
  EXPECT_FALSE(state().config.lock()->send_usage_weekly);
  EXPECT_EQ(call("usage_prompt"), ok("false"));
  EXPECT_TRUE(shell().events_named("kelo://config").empty());
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(call("usage_prompt", "{}", "settings").first);  // the popup's alone
}

TEST_F(UsageCommands, ConsentIsStoredAnnouncedAndSendsAReport) {
  set_token(std::string(kToken));
  add_usage(kNow, 1);
  EXPECT_EQ(call("answer_usage_prompt", R"({"share":true})"), ok("null"));
  EXPECT_TRUE(state().config.lock()->send_usage_weekly);
  EXPECT_TRUE(desktop::load_config(state().config_path).send_usage_weekly);
  const auto events = shell().events_named("kelo://config");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find(R"("send_usage_weekly":true)"), std::string::npos);
  ASSERT_TRUE(wait_for_requests(1));
  EXPECT_EQ(Json::parse(requests()[0].body)["token"], kToken);
  EXPECT_EQ(read_file(state().config_path).find(kToken), std::string::npos);
}

TEST_F(UsageCommands, ConsentThatCannotBeSavedIsNeitherAnnouncedNorActedOn) {
  set_token(std::string(kToken));
  fs::remove(state().config_path);
  fs::create_directories(state().config_path / "in the way");  // the replacement cannot land
  const auto answer = call("answer_usage_prompt", R"({"share":true})");
  EXPECT_FALSE(answer.first);
  EXPECT_NE(answer.second, "null");
  EXPECT_EQ(marker(core::UsageMarker::Asked), kNow);
  EXPECT_TRUE(state().config.lock()->send_usage_weekly);  // on in memory, as the page asked
  EXPECT_TRUE(shell().events_named("kelo://config").empty());
  stop();
  EXPECT_TRUE(requests().empty());
}

TEST_F(UsageCommands, AMalformedAnswerStoresNothing) {
  for (const char* args : {R"({"share":"yes"})", "{}", R"({"share":null})", R"({"share":1})"}) {
    const auto answer = call("answer_usage_prompt", args);
    EXPECT_FALSE(answer.first) << args;
    EXPECT_NE(answer.second.find("invalid args `share` for command `answer_usage_prompt`"), std::string::npos)
        << answer.second;
  }
  EXPECT_EQ(marker(core::UsageMarker::Asked), std::nullopt);
  EXPECT_FALSE(state().config.lock()->send_usage_weekly);
  EXPECT_FALSE(fs::exists(state().config_path) && desktop::load_config(state().config_path).send_usage_weekly);
}

}  // namespace
}  // namespace kelo::test
