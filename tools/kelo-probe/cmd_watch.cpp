// A headless capture run on the real Linux desktop: the clipboard watcher and
// the sweep over the history of a data folder, one line per capture outcome.
#include <csignal>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "state/app_state.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "capture/password_managers.hpp"
#include "capture/sweep_thread.hpp"
#include "capture/watcher.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/secret_kind.hpp"
#include "linux_platform.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

namespace fs = std::filesystem;

std::mutex output_mutex;

void say(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

// "new id=3 kind=text source=xclip", "new id=-1 kind=text secret=concealed
// memory-only", "skipped reason=concealed". Never the clip's content.
std::string describe(const core::CaptureOutcome& outcome, desktop::AppState& state) {
  std::string line(core::capture_result_name(outcome.result));
  if (!outcome.is_stored()) return line + " reason=" + std::string(core::skip_reason_name(outcome.reason));
  line += " id=" + std::to_string(outcome.clip_id);
  auto history = state.history.lock();
  const core::Clip* clip = history->find_clip(outcome.clip_id);
  if (!clip) return line + " removed";
  line += clip->image ? " kind=image" : clip->files.empty() ? " kind=text" : " kind=files";
  if (clip->source_bundle) line += " source=" + *clip->source_bundle;
  if (clip->secret) line += " secret=" + std::string(core::secret_kind_name(*clip->secret));
  if (clip->is_memory_only()) line += " memory-only";
  return line;
}

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Ends the shell's loop after `seconds` (none: never) or at SIGINT / SIGTERM,
// which the caller has blocked in every thread.
void stop_on_time_or_signal(std::optional<long long> seconds, platform::Shell& shell, std::stop_token stop) {
  const sigset_t signals = stop_signals();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds.value_or(0));
  while (!stop.stop_requested() && (!seconds || std::chrono::steady_clock::now() < deadline)) {
    const timespec wait{0, 100'000'000};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) break;
  }
  shell.exit(0);
}

int watch(const Args& args) {
  if (!args.positional().empty()) fail("usage: watch --data DIR [--seconds N]");
  const fs::path data_dir = args.required("--data");
  const std::optional<long long> seconds = args.integer("--seconds");
  if (seconds && *seconds < 0) fail("--seconds must not be negative");
  if (std::error_code ec = desktop::create_private_folders(data_dir)) fail(ec.message());
  for (const fs::path& folder : {data_dir, data_dir / desktop::kImagesFolderName, data_dir / desktop::kIconsFolderName}) {
    if (std::error_code ec = desktop::make_folder_private(folder)) fail(folder.string() + ": " + ec.message());
  }
  desktop::set_log_folder(data_dir);

  // Blocked before any thread starts, so that only the stopper receives them.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  platform::linux_desktop::set_platform_logger([](const char* message) { desktop::log_message(message); });
  auto linux_platform = platform::linux_desktop::LinuxPlatform::open();
  if (!linux_platform) fail(linux_platform.error());
  platform::Platform platform = (*linux_platform)->platform();

  const desktop::Config config = desktop::load_config(data_dir / desktop::kConfigFileName);
  auto opened = desktop::open_start_history(data_dir, data_dir / desktop::kUnsavedFolderName, config,
                                            platform.system, platform.clock);
  if (!opened) fail(opened.error().message());
  say(opened->saved ? "history saved clips=" + std::to_string(opened->history.clips.size()) : "history in-memory");

  desktop::AppState state(desktop::AppState::Init{.config_path = data_dir / desktop::kConfigFileName,
                                                  .data_dir = data_dir,
                                                  .opened_pictures_dir = data_dir / "opened-pictures",
                                                  .opened = std::move(*opened),
                                                  .config = config});

  desktop::WatcherHooks hooks;
  hooks.on_outcome = [&state](const core::CaptureOutcome& outcome) { say(describe(outcome, state)); };
  // Made here, so that a copy after "watching" is a change it records.
  desktop::ClipboardWatcher watcher(state, platform, std::move(hooks));
  desktop::SweepThread sweep{state, platform, {}};
  std::jthread watcher_thread(
      [&](std::stop_token stop) { desktop::run_clipboard_watcher(watcher, platform.clock, std::move(stop)); });
  std::jthread sweep_thread([&](std::stop_token stop) { sweep.run(std::move(stop)); });
  std::jthread detection([&] { desktop::detect_password_managers(state, platform); });
  std::jthread stopper([&](std::stop_token stop) { stop_on_time_or_signal(seconds, platform.shell, std::move(stop)); });
  say("watching");

  const int code = platform.shell.run();
  watcher_thread.request_stop();
  sweep_thread.request_stop();
  return code;
}

const Registration kWatch({"watch", "--data DIR [--seconds N]", {"--data", "--seconds"}, watch});

}  // namespace
}  // namespace kelo::probe
