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
  auto pixels = desktop::decode_png_rgba(icon.body);
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(pixels->width, 32u);
  EXPECT_EQ(pixels->height, 32u);
  EXPECT_EQ(icon.body, context_.icon_png);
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
