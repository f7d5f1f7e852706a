// Clips put back on the real X11 clipboard: a write the X server refuses is
// no write, so a paste-once clip is not burnt and the clipboard keeps the
// other client's copy. A secret put on the primary selection for a terminal
// is gone from it for every client (xclip) once the paste is over, and once
// the secret expired.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/sweep_thread.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/recording.hpp"
#include "linux_platform.hpp"
#include "paste/clip_writer.hpp"
#include "paste/paste_road.hpp"
#include "state/app.hpp"
#include "support/x11_clients.hpp"
#include "temp_folder.hpp"
// Xlib's macros (None, Bool, Window, ...) must come after every other header.
#include <X11/Xlib.h>

using namespace kelo;

namespace {

class LinuxClipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened_platform = platform::linux_desktop::LinuxPlatform::open();
    ASSERT_TRUE(opened_platform) << opened_platform.error();
    linux_ = std::move(*opened_platform);
    const desktop::Config config = desktop::make_default_config();
    auto opened = desktop::open_memory_history(temp_ / "unsaved", config);
    ASSERT_TRUE(opened);
    state_ = std::make_unique<desktop::AppState>(desktop::AppState::Init{.config_path = temp_ / "config.json",
                                                                         .data_dir = temp_.path(),
                                                                         .opened_pictures_dir = temp_ / "opened",
                                                                         .opened = std::move(*opened),
                                                                         .config = config});
    auto context = desktop::build_app_context([](std::string_view) { return std::nullopt; });
    ASSERT_TRUE(context) << context.error();
    context_ = std::move(*context);
    app_ = std::make_unique<desktop::App>(desktop::App{*state_, linux_->platform(), tasks_, tasks_, tasks_, context_});
  }

  std::int64_t add_text(std::string text, bool burn) {
    auto history = state_->history.lock();
    core::CaptureInput input;
    input.text = std::move(text);
    auto recorded = core::record_text(*history, std::move(input), 1'000);
    EXPECT_TRUE(recorded);
    if (burn) {
      EXPECT_TRUE(core::apply_expiry(*history, recorded->id, core::ExpiryArg::after_paste(), 1'000));
    }
    return recorded->id;
  }

  bool has_clip(std::int64_t id) { return state_->history.lock()->find_clip(id) != nullptr; }

  // A copy recognised as a secret at `now` (it lives in memory only).
  std::int64_t add_secret(std::string text, std::int64_t now) {
    auto history = state_->history.lock();
    core::CaptureInput input;
    input.text = std::move(text);
    auto recorded = core::record_capture(*history, std::move(input), now, false);
    EXPECT_TRUE(recorded);
    EXPECT_LT(recorded->clip_id, 0);
    return recorded->clip_id;
  }

  // What another client reads from the primary selection ("" with no owner).
  static std::string primary_text() { return test::run_client("xclip -selection primary -o 2>/dev/null"); }

  test::TempFolder temp_;
  std::unique_ptr<platform::linux_desktop::LinuxPlatform> linux_;
  std::unique_ptr<desktop::AppState> state_;
  desktop::AppContext context_{};
  desktop::TaskPool tasks_{1};
  std::unique_ptr<desktop::App> app_;
};

}  // namespace

TEST_F(LinuxClipWriterTest, AWriteTheServerRefusesKeepsThePasteOnceClip) {
  // A first copy makes the window the program serves from the owner, and so
  // tells its id.
  const std::int64_t plain = add_text("plain words", false);
  ASSERT_TRUE(desktop::copy_clip_to_clipboard(*app_, plain, {}, false));
  EXPECT_EQ(test::run_client("xclip -selection clipboard -o"), "plain words");
  const unsigned long serving = linux_->clipboard().x11().owner_window();
  ASSERT_NE(serving, 0u);

  const std::uint64_t before = linux_->clipboard().sequence_number();
  ASSERT_EQ(std::system("printf theirs | xclip -selection clipboard -i"), 0);
  ASSERT_TRUE(test::clipboard_changed_since(linux_->clipboard(), before));
  // Any client may destroy another's window; the server then refuses the
  // selection to it.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, serving);
  XSync(other, False);
  XCloseDisplay(other);

  const std::int64_t burn = add_text("paste me once", true);
  const auto copied = desktop::copy_clip_to_clipboard(*app_, burn, {}, false);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), desktop::kClipboardNotWritten);
  EXPECT_TRUE(has_clip(burn));
  EXPECT_EQ(state_->last_capture.lock()->clip_id, plain);
  EXPECT_EQ(test::run_client("xclip -selection clipboard -o"), "theirs");
}

TEST_F(LinuxClipWriterTest, ASecretLeavesThePrimarySelectionAfterThePasteAndAtItsExpiry) {
  const std::string token = "AKIAZZ7QKELOTEST0001";
  const std::int64_t now = linux_->platform().clock.now_ms();
  const std::int64_t secret = add_secret(token, now);
  ASSERT_TRUE(desktop::copy_clip_to_clipboard(*app_, secret, {}, false, /*also_primary=*/true));
  EXPECT_EQ(primary_text(), token);  // read before the keys: not the paste's read
  const desktop::OwnPrimary own = state_->own_primary.copy();
  ASSERT_TRUE(own.fleeting);

  // The keys go to no terminal here, so nothing asks: the paste gives the
  // selection up after its short time all the same.
  desktop::paste_into_target(*app_, std::nullopt, 0, desktop::PasteChord::ShiftInsert, own.seq);
  EXPECT_EQ(primary_text(), "");
  EXPECT_EQ(test::run_client("xclip -selection clipboard -o"), token);  // the clipboard keeps it until it expires

  // Put there again, then expired: the sweep empties both selections.
  const std::string other = "AKIAZZ7QKELOTEST0002";
  const std::int64_t expired = add_secret(other, now - 3'600'000);
  ASSERT_TRUE(desktop::copy_clip_to_clipboard(*app_, expired, {}, false, /*also_primary=*/true));
  ASSERT_EQ(primary_text(), other);
  platform::Platform platform = linux_->platform();
  desktop::SweepThread sweep{*state_, platform, {}};
  sweep.run_pass();
  EXPECT_FALSE(has_clip(expired));
  EXPECT_TRUE(has_clip(secret));
  EXPECT_EQ(primary_text(), "");
  EXPECT_EQ(test::run_client("xclip -selection clipboard -o 2>/dev/null"), "");
}
