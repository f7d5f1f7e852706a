// Clips put back on the real X11 clipboard: a write the X server refuses is
// no write, so a paste-once clip is not burnt and the clipboard keeps the
// other client's copy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kelo/core/clip_ops.hpp"
#include "kelo/core/recording.hpp"
#include "linux_platform.hpp"
#include "paste/clip_writer.hpp"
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
