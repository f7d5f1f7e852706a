// The update commands as the pages call them, in the started program: the
// stored update files read at start, the notice and its snooze, and a build
// without a web service or update key, which asks nothing of the network.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "program_fixture.hpp"
#include "service/build_settings.hpp"
#include "service/update_check.hpp"
#include "service/update_policy.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;

class UpdateCommands : public ProgramFixture {
 protected:
  std::pair<bool, std::string> call(std::string_view label, std::string_view command) {
    auto answer = shell().invoke(label, command);
    EXPECT_TRUE(answer.wait()) << command;
    return {answer.ok(), answer.json()};
  }
};

TEST_F(UpdateCommands, StoredFilesGiveTheNoticeUntilItIsSnoozed) {
  fs::create_directories(data_dir());
  write_file(data_dir() / "update-policy.json", R"({"min_version":"9.0.0","required_from":null,"reason":"why"})");
  write_file(data_dir() / "update-available.json", R"("9.1.0")");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(state().found_version.copy(), "9.1.0");

  EXPECT_EQ(call("settings", "update_status"), std::pair(true, std::string(R"({"update":null,"installing":false})")));
  EXPECT_EQ(call("popup", "update_notice"),
            std::pair(true, std::string(R"({"stage":"recommended","version":"9.0.0","reason":"why"})")));
  EXPECT_EQ(call("popup", "snooze_update_notice"), std::pair(true, std::string(R"({"stage":"none"})")));
  const auto notices = shell().events_named("kelo://update-notice");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().payload, R"({"stage":"none"})");
  EXPECT_EQ(call("settings", "update_notice"), std::pair(true, std::string(R"({"stage":"none"})")));
}

// The default build settings name no reachable service and no update key:
// the program asks nothing of the network, says so once in the log, and the
// pages hear that this build does not update itself.
TEST_F(UpdateCommands, ABuildWithoutServiceOrKeyTriesNoNetwork) {
  ASSERT_TRUE(std::string_view(desktop::build::kServiceOrigin).ends_with(".invalid"));
  ASSERT_TRUE(desktop::build::kUpdatePublicKey.empty());
  ASSERT_EQ(start(), std::nullopt);
  const auto log = [&] { return read_file(data_dir() / desktop::kLogFileName); };
  const std::string line = "updates and the web service are not configured in this build";
  EXPECT_NE(log().find(line), std::string::npos);

  EXPECT_EQ(call("settings", "check_update"), std::pair(false, std::string(R"("this build does not update itself")")));
  EXPECT_EQ(call("settings", "install_update"), std::pair(false, std::string(R"("no update available")")));
  EXPECT_FALSE(state().installing_update.load());
  EXPECT_EQ(call("settings", "open_download"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("settings", "send_usage"), std::pair(false, std::string(R"({"code":"not_configured"})")));
  EXPECT_EQ(call("settings", "delete_sent_usage"), std::pair(false, std::string(R"({"code":"not_configured"})")));
  EXPECT_FALSE(call("popup", "check_update").first);  // the settings page's alone

  // The automatic check and the policy fetch come and go without a word.
  sim().advance(desktop::kFirstCheckWaitMs + desktop::kPolicyFirstWaitMs + 2'000);
  EXPECT_TRUE(sim().system().opened().empty());
  const std::string text = log();
  EXPECT_EQ(text.find(line), text.rfind(line));  // once
  for (const char* failure : {"update check failed", "update policy not read", "cannot be reached"}) {
    EXPECT_EQ(text.find(failure), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace kelo::test
