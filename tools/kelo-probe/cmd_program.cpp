// The program's command bridge without windows: one page command through the
// access table and the dispatcher over a data folder's history, the access
// table itself, and where the program keeps its folders.
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "state/app.hpp"
#include "base/app_folders.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "commands/command_access.hpp"
#include "commands/command_call.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "linux_platform.hpp"
#include "paste/paste_targets.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

namespace fs = std::filesystem;

// Prints the one answer and wakes the waiting loop.
class PrintingResponder final : public platform::Responder {
 public:
  // resolve and reject differ only in the "ok " or "err " prefix added before the JSON.
  void resolve(std::string json) override { answer("ok " + json); }
  void reject(std::string json) override { answer("err " + json); }

  // The predicate also covers an answer that arrived before wait was called.
  void wait() {
    std::unique_lock lock(mutex_);
    answered_cv_.wait(lock, [this] { return answered_; });
  }

 private:
  void answer(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Only the first answer is printed. Later resolve or reject calls are dropped, so each run
    // prints at most one answer line.
    if (answered_) return;
    std::cout << line << std::endl;
    answered_ = true;
    answered_cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable answered_cv_;
  bool answered_ = false;
};

int invoke(const Args& args) {
  const auto& words = args.positional();
  // One or two words: the command, and optional JSON arguments that default to "{}".
  if (words.empty() || words.size() > 2) {
    fail("usage: invoke --data DIR [--label L] [--target front|WINDOW] [--hold-ms N] COMMAND [ARGS]");
  }
  const fs::path data_dir = args.required("--data");
  const std::string label = args.value("--label").value_or(std::string(desktop::kPopupLabel));
  const std::optional<std::string> target = args.value("--target");
  std::optional<platform::WindowId> target_window;
  // "front" calls record_paste_target without a window. A positive number records that window, and
  // 0 or a negative number fails. Without --target, nothing is recorded.
  if (target && *target != "front") {
    const long long window = parse_integer(*target);
    if (window <= 0) fail("--target takes \"front\" or a window id");
    target_window = static_cast<platform::WindowId>(window);
  }
  const long long hold_ms = args.integer("--hold-ms").value_or(0);
  if (hold_ms < 0) fail("--hold-ms must not be negative");
  const std::string command = words[0];
  const std::string json = words.size() > 1 ? words[1] : "{}";

  // The data folder is created before logging is pointed at it and before the history opens inside
  // it.
  if (std::error_code ec = desktop::create_private_folders(data_dir)) fail(ec.message());
  desktop::set_log_folder(data_dir);
  auto linux_platform = platform::linux_desktop::LinuxPlatform::open();
  if (!linux_platform) fail(linux_platform.error());
  platform::Platform platform = (*linux_platform)->platform();

  // The config is loaded once and used both to open the history and to seed the state.
  const desktop::Config config = desktop::load_config(data_dir / desktop::kConfigFileName);
  auto opened = desktop::open_start_history(data_dir, data_dir / desktop::kUnsavedFolderName, config,
                                            platform.system, platform.clock);
  if (!opened) fail(opened.error().message());
  desktop::AppState state(desktop::AppState::Init{.config_path = data_dir / desktop::kConfigFileName,
                                                  .data_dir = data_dir,
                                                  .opened_pictures_dir = data_dir / "opened-pictures",
                                                  .opened = std::move(*opened),
                                                  .config = config});
  // The context is built with a lookup that answers nullopt for every string it is given.
  auto context = desktop::build_app_context([](std::string_view) { return std::nullopt; });
  if (!context) fail(context.error());
  desktop::TaskPool tasks;
  // The guard and search pools are constructed with 1; the general pool uses its default
  // constructor.
  desktop::TaskPool guard_tasks(1);
  desktop::TaskPool search_tasks(1);
  desktop::App app{state, platform, tasks, guard_tasks, search_tasks, *context};
  if (target_window) {
    desktop::record_paste_target(app, target_window);
  } else if (target) {
    desktop::record_paste_target(app);
  }

  auto responder = std::make_shared<PrintingResponder>();
  // The same order as the shell's: the window's access first, then the dispatcher.
  if (!desktop::command_access(label, command)) {
    responder->reject(desktop::json_text(command + " not allowed on window " + label));
  } else if (!desktop::handle_invoke(app, {command, label, json, {}}, responder)) {
    responder->reject(desktop::json_text("command " + command + " not found"));
  }
  // The stopper waits for the answer, holds for hold_ms, then asks the shell to exit. Meanwhile
  // the shell's loop runs on this thread, so if no answer ever comes, the run does not end.
  std::thread stopper([&] {
    responder->wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    platform.shell.exit(0);
  });
  (void)platform.shell.run();
  stopper.join();
  return 0;
}

int access(const Args& args) {
  if (!args.positional().empty()) fail("usage: access");
  // Each command prints its name and its comma-joined labels, for example "name a,b". A command
  // with no labels prints its name followed by a trailing space.
  for (const desktop::CommandDef& def : desktop::command_table()) {
    std::string labels;
    for (std::string_view label : desktop::command_labels(def.name)) {
      if (!labels.empty()) labels += ',';
      labels += label;
    }
    std::cout << def.name << ' ' << labels << '\n';
  }
  return 0;
}

int folders(const Args& args) {
  if (!args.positional().empty()) fail("usage: folders");
  platform::linux_desktop::LinuxSystem system;
  const std::pair<std::string_view, platform::KnownFolder> kinds[] = {
      {"data", platform::KnownFolder::RoamingData},
      {"config", platform::KnownFolder::Config},
      {"local", platform::KnownFolder::LocalData},
  };
  // Each folder is the platform's known folder joined with the app identifier. A lookup failure
  // for any of them ends the run.
  for (const auto& [name, kind] : kinds) {
    auto base = system.known_folder(kind);
    if (!base) fail(std::string(name) + " folder: " + base.error().text);
    std::cout << name << ' ' << (*base / desktop::kAppIdentifier).string() << '\n';
  }
  return 0;
}

const Registration kInvoke({"invoke", "--data DIR [--label L] [--target front|WINDOW] [--hold-ms N] COMMAND [ARGS]",
                            {"--data", "--label", "--target", "--hold-ms"}, invoke});
const Registration kAccess({"access", "", {}, access});
const Registration kFolders({"folders", "", {}, folders});

}  // namespace
}  // namespace kelo::probe
