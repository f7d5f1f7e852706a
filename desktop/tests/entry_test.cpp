// The program's entry on the simulated desktop: the hand-over to a running
// instance, the tray's settings and quit, the picture schemes, and the
// settings window opened by page command.
#include <gtest/gtest.h>

#include "state/app.hpp"
#include "clipboard/png_codec.hpp"
#include "shell/windows.hpp"
#include "program_fixture.hpp"

namespace kelo::test {
namespace {

class Entry : public ProgramFixture {
 protected:
  void SetUp() override { ASSERT_EQ(start(), std::nullopt); }
};

TEST_F(Entry, SecondStartHandsOverAndSettingsOpenWithoutTab) {
  // A second start sharing this desktop ends at once with code 0.
  auto second = desktop::start_program(sim().platform(), context_, [](desktop::AppState::Init) -> desktop::AppState& {
    ADD_FAILURE() << "a second start must not build a state";
    std::abort();
  });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), 0);
  sim().run_pending();
  auto settings = shell().window("settings");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->options.page, "settings.html#");
  EXPECT_EQ(settings->options.size, (platform::LogicalSize{760, 580}));
  EXPECT_FALSE(shell().navigate("settings", "https://example.com/"));

  // Once more while it is open: no new window, no tab event.
  shell().clear_events();
  ASSERT_TRUE(sim().system().start_second_instance({"--anything"}, "/tmp"));
  sim().run_pending();
  EXPECT_TRUE(shell().events_named("kelo://settings-tab").empty());
  EXPECT_TRUE(shell().window("settings")->visible);
}

// The supervisor's restart was not the user's start: a program the user
// started meanwhile opens no Settings for it, and nothing is said.
TEST_F(Entry, ARestartThatFindsAnotherProgramEndsQuietly) {
  const std::size_t boxes = sim().system().error_boxes().size();
  auto restart = desktop::start_program(
      sim().platform(), context_,
      [](desktop::AppState::Init) -> desktop::AppState& {
        ADD_FAILURE() << "a restart beside another program must not build a state";
        std::abort();
      },
      desktop::StartCause::Restart);
  ASSERT_FALSE(restart.has_value());
  EXPECT_EQ(restart.error(), 0);
  sim().run_pending();
  EXPECT_FALSE(shell().window("settings").has_value());
  EXPECT_EQ(sim().system().error_boxes().size(), boxes);
}

TEST_F(Entry, ASecondStartThatCannotHandOverNeverSharesTheHistory) {
  const auto no_state = [](desktop::AppState::Init) -> desktop::AppState& {
    ADD_FAILURE() << "a refused start must not build a state";
    std::abort();
  };
  const std::size_t clips = state().history.lock()->clips.size();
  struct Case {
    platform::ErrorKind kind;
    std::string_view says;
  };
  // A running instance that did not take the start; a hand-over that is not
  // possible here (no usable folder for it), where the data folder's lock
  // still finds the running program.
  for (const Case c : {Case{platform::ErrorKind::Busy, "did not answer this start"},
                       Case{platform::ErrorKind::Denied, "with the history in"}}) {
    sim().faults().fail_next("system.single_instance", 1, c.kind, "no hand-over");
    const std::size_t boxes = sim().system().error_boxes().size();
    auto second = desktop::start_program(sim().platform(), context_, no_state);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), 1);
    const auto shown = sim().system().error_boxes();
    ASSERT_EQ(shown.size(), boxes + 1);
    EXPECT_EQ(shown.back().caption, "Kelo can\u2019t start");
    EXPECT_NE(shown.back().message.find(c.says), std::string::npos) << shown.back().message;
  }
  EXPECT_EQ(state().history.lock()->clips.size(), clips);
  EXPECT_FALSE(shell().window("settings").has_value());
}

TEST_F(Entry, TrayOpensSettingsAndQuitsWithZero) {
  ASSERT_TRUE(shell().click_menu("settings"));
  sim().run_pending();
  EXPECT_TRUE(shell().window("settings").has_value());
  EXPECT_EQ(shell().exit_code(), std::nullopt);
  ASSERT_TRUE(shell().click_menu("quit"));
  sim().run_pending();
  EXPECT_EQ(shell().exit_code(), 0);
}

TEST_F(Entry, OwnIconIsServedAndUnknownPicturesAreNotFound) {
  const platform::SchemeResponse icon = shell().request("appicon", "/app.kelo.Kelo");
  EXPECT_EQ(icon.status, 200);
  ASSERT_TRUE(icon.body);
  auto pixels = desktop::decode_png_rgba(*icon.body);
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(pixels->width, 32u);
  EXPECT_EQ(pixels->height, 32u);
  EXPECT_EQ(*icon.body, context_.icon_png);
  EXPECT_EQ(shell().request("clipimage", "/12?key=0000000000000000").status, 404);
}

TEST_F(Entry, OpenSettingsCommandSendsTheTabToAnOpenWindow) {
  auto first = shell().invoke("popup", "open_settings", R"({"tab":"privacy"})");
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(first.json(), "null");
  EXPECT_EQ(shell().window("settings")->options.page, "settings.html#privacy");
  EXPECT_TRUE(shell().events_named("kelo://settings-tab").empty());
  auto second = shell().invoke("popup", "open_settings", R"({"tab":"history"})");
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(shell().events_named("kelo://settings-tab").back().payload, R"("history")");
}

}  // namespace
}  // namespace kelo::test
