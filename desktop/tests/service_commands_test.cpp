// The update commands as the pages call them, in the started program: the
// stored update files read at start, the notice and its snooze, and a build
// without an update key, which checks and installs nothing.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "program_fixture.hpp"
#include "service/build_settings.hpp"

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

TEST_F(UpdateCommands, ABuildWithoutAKeyNeitherChecksNorInstalls) {
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(call("settings", "check_update"), std::pair(false, std::string(R"("this build has no update key")")));
  EXPECT_NE(read_file(data_dir() / desktop::kLogFileName).find("update check failed: this build has no update key"),
            std::string::npos);
  EXPECT_EQ(call("settings", "install_update"), std::pair(false, std::string(R"("no update available")")));
  EXPECT_FALSE(state().installing_update.load());

  EXPECT_EQ(call("settings", "open_download"), std::pair(true, std::string("null")));
  for (int i = 0; i < 500 && sim().system().opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sim().system().opened(),
            std::vector<std::string>{std::string(desktop::build::kUpdateOrigin) + "/stable/kelo-linux-x86_64"});
  EXPECT_FALSE(call("popup", "check_update").first);  // the settings page's alone
}

}  // namespace
}  // namespace kelo::test
