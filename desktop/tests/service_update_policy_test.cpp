// The update policy: its reader, the notice rules, the fetch against a local
// HTTPS service and the policy thread on the manual clock.
#include "service/update_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/update_check.hpp"
#include "update_fixture.hpp"

using namespace kelo::desktop;
using Stage = UpdateNotice::Stage;

namespace {

// This fixed current time, in milliseconds, is the reference for every offset in the notice cases.
constexpr std::int64_t kPolicyNow = 1'765'000'000'000;

}  // namespace

TEST(ReadPolicy, AcceptsTheRecordAndItsArrayForm) {
  struct Case {
    std::string text;
    Policy policy;
  };
  // The record form treats null as absent, ignores unknown members (nested ones too, and a
  // repeated unknown member), and accepts negative and maximum 64-bit required_from values and
  // surrounding whitespace. The array form is positional: min_version, required_from, reason. A
  // shorter array leaves the remaining fields at their defaults.
  const Case cases[] = {
      {R"({"min_version":"1.4.0"})", {"1.4.0", std::nullopt, ""}},
      {" \t\r\n{\"min_version\":null,\"required_from\":null,\"reason\":\"r\"}\n ", {std::nullopt, std::nullopt, "r"}},
      {R"({"required_from":-5,"other":[1,{"a":2}]})", {std::nullopt, -5, ""}},
      {R"({"x":1,"x":2,"reason":"a"})", {std::nullopt, std::nullopt, "a"}},
      {R"({"required_from":9223372036854775807})", {std::nullopt, 9223372036854775807, ""}},
      {R"(["1.4.0",5,"why"])", {"1.4.0", 5, "why"}},
      {R"([null])", {}},
  };
  for (const Case& c : cases) {
    const auto policy = read_policy(c.text);
    ASSERT_TRUE(policy) << c.text << ": " << policy.error();
    EXPECT_EQ(*policy, c.policy) << c.text;
  }
}

TEST(ReadPolicy, RefusesWrongTypesRepeatsAndTrailingText) {
  const std::string too_big = R"({"reason":")" + std::string(1 << 20, 'a') + R"("})";
  // The refused texts are: a null reason; a numeric min_version; a fractional, out-of-range or
  // string required_from; repeated known members; trailing text or a second value; an empty or
  // four-element array; a bare string; a leading byte order mark; an unclosed object; empty text;
  // and a text over the size limit.
  for (const std::string& text :
       {std::string(R"({"reason":null})"), std::string(R"({"min_version":1})"), std::string(R"({"required_from":1.0})"),
        std::string(R"({"required_from":9223372036854775808})"), std::string(R"({"required_from":"5"})"),
        std::string(R"({"reason":"a","reason":"b"})"), std::string(R"({"min_version":"1","min_version":"1"})"),
        std::string("{} x"), std::string("{}{}"), std::string("[]"), std::string("[1,2,3,4]"), std::string(R"("1.4.0")"),
        std::string("\xEF\xBB\xBF{}"), std::string(R"({"min_version":"1.4.0")"), std::string(), too_big}) {
    EXPECT_FALSE(read_policy(text)) << text.substr(0, 60);
  }
}

TEST(ReadPolicy, StoredFormHasAllThreeMembersInOrder) {
  // The stored form writes all three members in a fixed order, with null for absent ones, escapes
  // quotes, and reads back to an equal policy.
  EXPECT_EQ(policy_file_json(Policy{"1.4.0", std::nullopt, ""}),
            R"({"min_version":"1.4.0","required_from":null,"reason":""})");
  EXPECT_EQ(policy_file_json(Policy{std::nullopt, -1, "a\"b"}), R"({"min_version":null,"required_from":-1,"reason":"a\"b"})");
  EXPECT_EQ(*read_policy(policy_file_json(Policy{"2.0.0", 7, "x"})), (Policy{"2.0.0", 7, "x"}));
}

TEST(ReadFoundVersion, OnlyANewerVersionOfAtMost40Bytes) {
  // "1.4.0-" is 6 bytes, and 34 more make 40.
  const std::string long_ok = "1.4.0-" + std::string(34, 'a');  // 40 bytes
  // With 1.3.2 running, only a strictly newer version is kept. Equal, older, a pre-release of the
  // same version, build metadata alone, a non-version, 41 bytes, trailing text or a bare number
  // all give nothing. Surrounding whitespace is allowed.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("1.4.1")", "1.4.1"},  {" \"1.4.1\"\n", "1.4.1"}, {R"("1.3.2")", std::nullopt},
      {R"("1.3.1")", std::nullopt}, {R"("1.3.2-rc.1")", std::nullopt}, {R"("soon")", std::nullopt},
      {R"("1.3.2+7")", std::nullopt}, {"\"" + long_ok + "\"", long_ok}, {"\"" + long_ok + "a\"", std::nullopt},
      {R"("1.4.1" x)", std::nullopt}, {"1", std::nullopt}};
  for (const auto& [text, found] : cases) EXPECT_EQ(read_found_version(text, "1.3.2"), found) << text;
}

TEST(UpdateNotice, Rules) {
  const std::string min40 = "1.4.0-" + std::string(34, 'a');
  struct Case {
    const char* name;
    NoticeInputs in;
    Stage stage;
  };
  const auto with = [](std::optional<std::string> min, std::optional<std::int64_t> from = std::nullopt,
                       std::optional<std::string> found = std::nullopt,
                       std::optional<std::int64_t> dismissed = std::nullopt, std::string running = "1.3.2") {
    // Inputs default to a reason "why", version 1.3.2 running, and the fixed current time.
    return NoticeInputs{.policy = {std::move(min), from, "why"},
                        .dismissed_at = dismissed,
                        .found_version = std::move(found),
                        .running_version = std::move(running),
                        .now_ms = kPolicyNow};
  };
  // Recommended needs a minimum that parses, is at most 40 bytes, and ranks above the running
  // version. 1.4.0-beta.1 is below 1.4.0, and a running version that does not parse gives None.
  // Required needs required_from at or before now and a found version at least the minimum;
  // otherwise the stage stays Recommended. A dismissal less than 86,400,000 ms old hides
  // Recommended, at exactly that age it shows again, a future dismissal is ignored, and none hides
  // Required.
  const Case cases[] = {
      {"no minimum", with(std::nullopt), Stage::None},
      {"41 bytes", with(min40 + "a"), Stage::None},
      {"40 bytes", with(min40), Stage::Recommended},
      {"v prefix", with("v1.4.0"), Stage::None},
      {"equal", with("1.3.2"), Stage::None},
      {"above", with("1.4.0"), Stage::Recommended},
      {"build metadata only", with("1.3.2+9"), Stage::None},
      {"running pre-release", with("1.4.0", std::nullopt, std::nullopt, std::nullopt, "1.4.0-beta.1"), Stage::Recommended},
      {"running not a version", with("1.4.0", std::nullopt, std::nullopt, std::nullopt, "dev"), Stage::None},
      {"required, nothing found", with("1.4.0", kPolicyNow - 1), Stage::Recommended},
      {"required, found 1.4.1", with("1.4.0", kPolicyNow - 1, "1.4.1"), Stage::Required},
      {"required from now", with("1.4.0", kPolicyNow, "1.4.0"), Stage::Required},
      {"required, found 1.3.9", with("1.4.0", kPolicyNow - 1, "1.3.9"), Stage::Recommended},
      {"required in 1 ms", with("1.4.0", kPolicyNow + 1, "1.4.1"), Stage::Recommended},
      {"snoozed 1 ms short of a day", with("1.4.0", std::nullopt, std::nullopt, kPolicyNow - 86'399'999), Stage::None},
      {"snoozed a day ago", with("1.4.0", std::nullopt, std::nullopt, kPolicyNow - 86'400'000), Stage::Recommended},
      {"snooze in the future", with("1.4.0", std::nullopt, std::nullopt, kPolicyNow + 5), Stage::Recommended},
      {"snooze never hides required", with("1.4.0", kPolicyNow - 1, "1.4.1", kPolicyNow), Stage::Required},
  };
  for (const Case& c : cases) EXPECT_EQ(notice_for(c.in).stage, c.stage) << c.name;

  NoticeInputs long_reason = with("1.4.0");
  std::string reason;
  for (int i = 0; i < 500; ++i) reason += "é";
  // 500 two-byte characters are 1000 bytes. The expected 600-byte prefix ends on a character
  // boundary, so the reason limit counts characters.
  long_reason.policy.reason = reason;
  const UpdateNotice notice = notice_for(long_reason);
  EXPECT_EQ(notice.version, "1.4.0");
  EXPECT_EQ(notice.reason, reason.substr(0, 600));  // 300 characters of two bytes, nothing appended
  // A None notice writes only the stage, while other stages also carry version and reason.
  EXPECT_EQ(write_update_notice({}), R"({"stage":"none"})");
  EXPECT_EQ(write_update_notice({Stage::Required, "1.4.0", "x"}), R"({"stage":"required","version":"1.4.0","reason":"x"})");
}

class PolicyFetch : public kelo::test::UpdateFixture {
 protected:
  // The fetch runs as a task, so wait_for_tasks must finish before stderr is read back.
  std::string fetch_and_capture_stderr() {
    ::testing::internal::CaptureStderr();
    fetch_update_policy(env());
    wait_for_tasks();
    return ::testing::internal::GetCapturedStderr();
  }
  std::filesystem::path policy_file() { return temp_ / "update-policy.json"; }
};

TEST_F(PolicyFetch, AGoodPolicyIsStoredUsedAndAnnounced) {
  reply("/v1/update-policy", {.body = R"({"min_version":"1.4.0"})"});
  reply("/stable/latest.json", {.status = 204});
  fetch_and_capture_stderr();

  // The reply held one member, but the stored file has all three in their fixed order.
  EXPECT_EQ(kelo::test::read_file(policy_file()), R"({"min_version":"1.4.0","required_from":null,"reason":""})");
  EXPECT_EQ(state().update_policy.lock()->policy, (Policy{"1.4.0", std::nullopt, ""}));
  // A notice is due and nothing is pending: the fetch checked for an update itself.
  EXPECT_THAT(requests(), ::testing::ElementsAre("/v1/update-policy?platform=linux",
                                                 "/stable/latest.json?target=linux-x86_64"));
  // One notice from the check, one from the fetch.
  EXPECT_THAT(event_payloads("kelo://update-notice"),
              ::testing::Each(R"({"stage":"recommended","version":"1.4.0","reason":""})"));
  EXPECT_EQ(event_payloads("kelo://update-notice").size(), 2u);
}

TEST_F(PolicyFetch, AFetchThatCallsForANoticeFindsTheUpdate) {
  // required_from 0 is already past, and the found 1.4.1 is at least the minimum, so the last
  // notice is required. The single update event shows the fetch's own check found it.
  reply("/v1/update-policy", {.body = R"({"min_version":"1.4.0","required_from":0})"});
  publish("1.4.1", "new program", "1.4.1");
  fetch_and_capture_stderr();
  EXPECT_EQ(state().found_version.copy(), "1.4.1");
  EXPECT_EQ(event_payloads("kelo://update").size(), 1u);
  EXPECT_EQ(event_payloads("kelo://update-notice").back(), R"({"stage":"required","version":"1.4.0","reason":""})");
}

TEST_F(PolicyFetch, ABadReplyChangesNothing) {
  const Policy old{"1.0.0", std::nullopt, "old"};
  state().update_policy.lock()->policy = old;
  kelo::test::write_file(policy_file(), policy_file_json(old));
  const std::string big = R"({"reason":")" + std::string(1 << 20, 'a') + R"("})";
  // The cases are an error status, a redirect to http, a duplicated member, a null reason, a wrong
  // type, trailing text, and an oversized body.
  const kelo::test::CannedReply cases[] = {
      {.status = 500, .body = R"({"min_version":"9.0.0"})"},
      {.status = 302, .body = "", .headers = {{"Location", "http://127.0.0.1:1/"}}},
      {.body = R"({"min_version":"9.0.0","min_version":"9.0.0"})"},
      {.body = R"({"min_version":"9.0.0","reason":null})"},
      {.body = R"({"min_version":9})"},
      {.body = R"({"min_version":"9.0.0"} trailing)"},
      {.body = big},
  };
  for (const auto& c : cases) {
    reply("/v1/update-policy", c);
    const std::string err = fetch_and_capture_stderr();
    // All of these are logged with the failure class "unknown".
    EXPECT_THAT(err, ::testing::HasSubstr("kelo: update policy not read: unknown")) << c.body.substr(0, 50);
  }
  EXPECT_EQ(kelo::test::read_file(policy_file()), policy_file_json(old));
  EXPECT_EQ(state().update_policy.lock()->policy, old);
  EXPECT_TRUE(event_payloads("kelo://update-notice").empty());
  // There is one request per case, all for the policy, so a failed fetch triggers no update check.
  EXPECT_EQ(requests().size(), std::size(cases));  // no update check either

  // Without the CA file the connection fails, and the failure class becomes "network", with a
  // separate reachability line.
  env().service_http.ca_file.clear();  // the same server, no longer trusted
  const std::string err = fetch_and_capture_stderr();
  EXPECT_THAT(err, ::testing::HasSubstr("kelo: the web service cannot be reached: "));
  EXPECT_THAT(err, ::testing::HasSubstr("kelo: update policy not read: network"));
}

TEST_F(PolicyFetch, SnoozeHidesARecommendationForADay) {
  state().update_policy.lock()->policy = Policy{"1.4.0", std::nullopt, ""};
  EXPECT_EQ(compute_update_notice(env()).stage, Stage::Recommended);
  // Snoozing returns the new notice, stores the current clock time as dismissed_at, and announces
  // a "none" notice.
  EXPECT_EQ(snooze_update_notice(env()).stage, Stage::None);
  EXPECT_EQ(state().update_policy.lock()->dismissed_at, clock().now_ms());
  EXPECT_THAT(event_payloads("kelo://update-notice"), ::testing::ElementsAre(R"({"stage":"none"})"));
  // After exactly kSnoozeMs the recommendation shows again, matching the rule that a dismissal a
  // full day old no longer hides it.
  clock().advance(kSnoozeMs);
  EXPECT_EQ(compute_update_notice(env()).stage, Stage::Recommended);
}

TEST_F(PolicyFetch, ThreadFetchesAfterItsFirstWaitThenEverySixHours) {
  reply("/v1/update-policy", {.body = "{}"});
  // With no notice due, the first wait is the full kPolicyFirstWaitMs. When a notice is due, it is
  // 0.
  EXPECT_EQ(policy_first_wait_ms(compute_update_notice(env())), kPolicyFirstWaitMs);
  state().update_policy.lock()->policy = Policy{"1.4.0", std::nullopt, ""};
  EXPECT_EQ(policy_first_wait_ms(compute_update_notice(env())), 0);

  // The thread is given the full first wait here, so the advances below time exactly that wait.
  std::jthread thread([this](std::stop_token stop) { run_policy_thread(env(), kPolicyFirstWaitMs, stop); });
  // The thread must be asleep on the manual clock before any advance, or the timing below would
  // race.
  ASSERT_TRUE(clock().wait_for_sleepers(1));
  // One millisecond short of the wait makes no request, and the final millisecond makes exactly
  // one.
  clock().advance(kPolicyFirstWaitMs - 1);
  EXPECT_TRUE(requests().empty());
  clock().advance(1);
  EXPECT_EQ(requests().size(), 1u);
  // The empty policy replaced the stored one: no notice, so no check.
  EXPECT_EQ(compute_update_notice(env()).stage, Stage::None);
  // The interval behaves the same way: nothing one millisecond early, and the second request
  // exactly on time.
  clock().advance(kPolicyIntervalMs - 1);
  EXPECT_EQ(requests().size(), 1u);
  clock().advance(1);
  EXPECT_EQ(requests().size(), 2u);
  // The stop is requested and the clock advanced so the sleeping thread wakes, sees the stop and
  // ends before the jthread joins it.
  thread.request_stop();
  clock().advance(kPolicyIntervalMs);
}
