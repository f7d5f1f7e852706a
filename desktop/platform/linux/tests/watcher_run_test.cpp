// The clipboard watcher on the real X11 backend: a password manager's copy
// stays in memory only, an owner that never answers costs one request time
// limit and does not stop the watcher, and the owners of real life (slow
// ones, "text/plain" only, file managers, huge texts) are read as users
// expect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "state/app_state.hpp"
#include "base/log.hpp"
#include "support/owner_process.hpp"
#include "support/x11_clients.hpp"
#include "capture/watcher.hpp"
#include "kelo/core/file_list_text.hpp"
#include "linux_platform.hpp"
#include "temp_folder.hpp"
// Xlib's macros (None, Bool, Window, ...) must come after every other header.
#include <X11/Xlib.h>

using namespace kelo;
using namespace kelo::platform::linux_desktop;
using namespace std::chrono_literals;

namespace {

class LinuxWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened_platform = LinuxPlatform::open();
    ASSERT_TRUE(opened_platform) << opened_platform.error();
    linux_ = std::move(*opened_platform);
    const desktop::Config config = desktop::make_default_config();
    auto opened = desktop::open_start_history(temp_.path(), temp_ / "unsaved", config, platform().system,
                                              platform().clock);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->saved) << opened->memory_reason;
    state_ = std::make_unique<desktop::AppState>(desktop::AppState::Init{
        .config_path = temp_ / "config.json",
        .data_dir = temp_.path(),
        .opened_pictures_dir = temp_ / "opened-pictures",
        .opened = std::move(*opened),
        .config = config});
    desktop::WatcherHooks hooks;
    hooks.on_outcome = [this](const core::CaptureOutcome& outcome) {
      std::lock_guard lock(outcomes_mutex_);
      outcomes_.push_back(outcome);
    };
    watcher_ = std::make_unique<desktop::ClipboardWatcher>(*state_, platform(), std::move(hooks));
    // The source application is looked up on the shell's main thread.
    main_ = std::thread([this] { linux_->shell().run(); });
  }
  void TearDown() override {
    if (linux_) linux_->shell().exit(0);
    if (main_.joinable()) main_.join();
  }

  platform::Platform platform() { return linux_->platform(); }

  // Ticks the watcher until it reports an outcome (at most about 5 s).
  std::optional<core::CaptureOutcome> next_outcome() {
    for (int i = 0; i < 100; ++i) {
      watcher_->tick();
      std::lock_guard lock(outcomes_mutex_);
      if (!outcomes_.empty()) {
        auto outcome = outcomes_.front();
        outcomes_.erase(outcomes_.begin());
        return outcome;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  bool changed_since(std::uint64_t before) { return test::clipboard_changed_since(linux_->clipboard(), before); }

  test::TempFolder temp_;
  std::unique_ptr<LinuxPlatform> linux_;
  std::unique_ptr<desktop::AppState> state_;
  std::unique_ptr<desktop::ClipboardWatcher> watcher_;
  std::thread main_;
  std::mutex outcomes_mutex_;
  std::vector<core::CaptureOutcome> outcomes_;
};

TEST_F(LinuxWatcherTest, APasswordManagersCopyStaysInMemoryOnly) {
  const std::string secret = "correct-horse-battery-staple-4417";
  // Another client offers the text with the password manager's mark.
  auto other_x11 = platform::x11::X11Clipboard::open();
  ASSERT_TRUE(other_x11) << other_x11.error();
  LinuxClipboard other(std::move(*other_x11));
  const auto before = linux_->clipboard().sequence_number();
  {
    auto session = other.open();
    ASSERT_TRUE(session);
    ASSERT_TRUE((*session)->empty());
    ASSERT_TRUE((*session)->put_text(secret));
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    ASSERT_TRUE((*session)->put_bytes(platform::ClipFormat::ExcludeFromMonitor, zero));
  }
  ASSERT_TRUE(changed_since(before));

  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->result, core::CaptureResult::New);
  {
    auto history = state_->history.lock();
    const core::Clip* clip = history->find_clip(outcome->clip_id);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->text, secret);
    EXPECT_EQ(clip->secret, core::SecretKind::Concealed);
    EXPECT_TRUE(clip->is_memory_only());
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(test::read_file(entry.path()).find(secret), std::string::npos) << entry.path();
    }
  }
}

TEST_F(LinuxWatcherTest, AnOwnerThatNeverAnswersDelaysOneChangeByOneTimeLimit) {
  // A client that takes the selection and then never reads its events.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  auto before = linux_->clipboard().sequence_number();
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  ASSERT_TRUE(changed_since(before));

  const auto start = std::chrono::steady_clock::now();
  watcher_->tick();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, kRequestLimit);
  // Generous: proves one time limit, not one per format, and no hang.
  EXPECT_LT(took, 2 * kRequestLimit + 1000ms);
  {
    std::lock_guard lock(outcomes_mutex_);
    EXPECT_TRUE(outcomes_.empty());
  }

  // The watcher goes on: the next copy is recorded.
  before = linux_->clipboard().sequence_number();
  const std::string file = (temp_ / "next.txt").string();
  test::write_file(file, "after the silent owner");
  ASSERT_EQ(std::system(("xclip -selection clipboard -i " + file + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(changed_since(before));
  const auto outcome = next_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->result, core::CaptureResult::New);
  XCloseDisplay(silent);
  auto history = state_->history.lock();
  const core::Clip* clip = history->find_clip(outcome->clip_id);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->text, "after the silent owner");
}

TEST_F(LinuxWatcherTest, OwnersOfRealLifeAreRead) {
  const std::filesystem::path big_png = temp_ / "big picture.png";
  {
    // A picture file too large for a picture clip (30 MiB): a file copy.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.resize(30u << 20, '\0');
    test::write_file(big_png, bytes);
  }
  // A file manager's list, each form ended by a NUL.
  const std::filesystem::path copied = temp_ / "copied r\xc3\xa9sum\xc3\xa9.txt";
  test::write_file(copied, "copied");
  const std::string uri = core::file_uri(copied.string());
  test::write_file(temp_ / "gnome", "copy\n" + uri + '\0');
  test::write_file(temp_ / "uris", uri + '\0');
  const struct {
    const char* name;
    std::vector<std::string> owner;
    const char* kind;  // what describe() calls it: text, files
    std::string content;
  } cases[] = {
      {"slow first answer", {"--delay", "1500", "UTF8_STRING=late but here"}, "text", "late but here"},
      {"text/plain only", {"text/plain=plain caf\xc3\xa9 \xff"}, "text", "plain caf\xc3\xa9 \xef\xbf\xbd"},
      {"single big PNG file",
       {"text/uri-list=" + core::file_uri(big_png.string()) + "\r\n"},
       "files",
       big_png.string()},
      {"file manager, NUL-ended",
       {"x-special/gnome-copied-files=@" + (temp_ / "gnome").string(), "text/uri-list=@" + (temp_ / "uris").string()},
       "files",
       copied.string()},
      // caja offers the paths as text beside its list: still a file copy.
      {"caja, with the paths as text",
       {"x-special/mate-copied-files=@" + (temp_ / "gnome").string(), "text/uri-list=@" + (temp_ / "uris").string(),
        "UTF8_STRING=" + copied.string()},
       "files",
       copied.string()},
      {"steady large transfer", {"--chunk", "4096", "UTF8_STRING=#200000"}, "text", std::string(200000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = linux_->clipboard().sequence_number();
    test::OwnerProcess owner(c.owner);
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(changed_since(before));
    const auto outcome = next_outcome();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->is_stored()) << core::skip_reason_name(outcome->reason);
    auto history = state_->history.lock();
    const core::Clip* clip = history->find_clip(outcome->clip_id);
    ASSERT_NE(clip, nullptr);
    if (std::string_view(c.kind) == "files") {
      EXPECT_EQ(clip->files, std::vector<std::string>{c.content});
      EXPECT_FALSE(clip->image);
    } else {
      EXPECT_EQ(clip->text, c.content);
    }
  }
}

TEST_F(LinuxWatcherTest, AHugeTextIsNotReadWholeAndIsSkippedAsTooLong) {
  // The owner even lies about the size: reading stops at the limit anyway.
  for (const char* announce : {"-1", "1"}) {
    SCOPED_TRACE(announce);
    const auto before = linux_->clipboard().sequence_number();
    test::OwnerProcess owner({"--announce", announce, "UTF8_STRING=#125829120"});
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(changed_since(before));
    const auto outcome = next_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, core::CaptureResult::Skipped);
    EXPECT_EQ(outcome->reason, core::SkipReason::TooLong);
  }
  // 256 000 characters allow about 1 MB: nowhere near the 120 MB offered.
  if (test::kPeakMemoryIsMeaningful) {
    EXPECT_LT(test::peak_resident_bytes(), std::size_t{64} << 20);
  }
}

TEST_F(LinuxWatcherTest, AnOwnerThatNeverAnswersLeavesALogLine) {
  ASSERT_TRUE(desktop::set_log_folder(temp_.path()));
  const auto before = linux_->clipboard().sequence_number();
  test::OwnerProcess owner({"--never", "UTF8_STRING=never sent"});
  ASSERT_TRUE(owner.ready());
  ASSERT_TRUE(changed_since(before));
  watcher_->tick();
  const std::string log = test::read_file(temp_ / "kelo.log");
  EXPECT_NE(log.find("the clipboard's owner did not answer in time"), std::string::npos) << log;
  std::lock_guard lock(outcomes_mutex_);
  EXPECT_TRUE(outcomes_.empty());
}

}  // namespace
