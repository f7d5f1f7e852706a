// Application lists, start at login and erasing, on the real Linux desktop.
#include <sys/stat.h>

#include <iostream>

#include "state/app_context.hpp"
#include "state/config.hpp"
#include "state/history_key.hpp"
#include "state/app_state.hpp"
#include "headless_shell.hpp"
#include "kelo/core/history.hpp"
#include "linux_platform.hpp"
#include "linux_system.hpp"
#include "probe.hpp"
#include "shell/app_lists.hpp"
#include "shell/erase.hpp"

namespace kelo::probe {
namespace {

namespace fs = std::filesystem;
namespace ld = platform::linux_desktop;

// The "describe" branch needs only the system object. The "running" and "paste-sources" branches
// share the running-application list built below, so the display is opened at most once for either
// of them.
int apps(const Args& args) {
  const auto& words = args.positional();
  if (words.empty()) fail("usage: apps describe ID... | apps running | apps paste-sources [--added ID]... [--removed ID]...");
  ld::LinuxSystem system;
  if (words[0] == "describe") {
    // The IDs are every word after "describe". With no IDs, describe_apps gets an empty list and
    // nothing is printed.
    const std::vector<std::string> ids(words.begin() + 1, words.end());
    for (const auto& app : desktop::describe_apps(system, ids)) std::cout << app.bundle << '\t' << app.name << '\n';
    return 0;
  }
  // Running applications need the X display; without one there are none.
  std::vector<desktop::SourceApp> running;
  // The platform is held in this outer scope, so it stays open until apps returns rather than
  // closing at the end of the if block.
  std::unique_ptr<ld::LinuxPlatform> linux_platform;
  // When DISPLAY is unset, "paste-sources" is still computed, but with an empty running list.
  if (std::getenv("DISPLAY")) {
    auto opened = ld::LinuxPlatform::open();
    if (!opened) fail(opened.error());
    linux_platform = std::move(*opened);
    running = desktop::list_running_apps(linux_platform->platform().desktop);
  }
  if (words[0] == "running") {
    for (const auto& app : running) std::cout << app.exe << '\t' << app.stem << '\n';
    return 0;
  }
  if (words[0] == "paste-sources") {
    // The --added and --removed IDs are passed exactly as typed. They are not trimmed or
    // lower-cased here.
    const core::SourceChoices choices{args.values("--added"), args.values("--removed")};
    for (const auto& source : desktop::list_paste_sources(system, choices, running)) {
      std::cout << source.id << '\t' << source.name << '\t'
                << (source.kind ? core::source_kind_name(*source.kind) : std::string_view("null")) << '\n';
    }
    return 0;
  }
  // Any first word other than the three handled above ends here.
  fail("unknown apps command: " + words[0]);
}

// Takes exactly one word. "status" only reads the setting; "on" and "off" write it for the app
// identifier.
int autostart(const Args& args) {
  const auto& words = args.positional();
  if (words.size() != 1) fail("usage: autostart status|on|off");
  ld::LinuxSystem system;
  if (words[0] == "status") {
    auto enabled = system.autostart_enabled(desktop::kAppIdentifier);
    if (!enabled) fail("error: " + enabled.error().text);
    std::cout << (*enabled ? "enabled" : "disabled") << '\n';
    return 0;
  }
  if (words[0] != "on" && words[0] != "off") fail("usage: autostart status|on|off");
  // Only "on" or "off" can reach this line, so "on" gives true and "off" gives false.
  if (auto done = system.set_autostart(desktop::kAppIdentifier, words[0] == "on"); !done) {
    fail("error: " + done.error().text);
  }
  std::cout << "ok\n";
  return 0;
}

int erase(const Args& args) {
  // Exactly one of --in-memory and --key-hex must be given. With both or neither, flag() equals
  // has_value() and the usage error fires. With --in-memory alone the comparison is true == false,
  // which passes.
  if (args.positional().size() != 1 || args.flag("--in-memory") == args.value("--key-hex").has_value()) {
    fail("usage: erase DATA_DIR (--key-hex HEX64 | --in-memory)");
  }
  const fs::path data_dir = args.positional()[0];
  desktop::OpenedHistory opened;
  if (args.flag("--in-memory")) {
    // The in-memory history lives under the unsaved folder inside DATA_DIR and uses a default
    // Config, not the config file on disk.
    auto memory = desktop::open_memory_history(data_dir / desktop::kUnsavedFolderName, desktop::Config{});
    if (!memory) fail(memory.error().message());
    opened = std::move(*memory);
  } else {
    // The saved history uses keys derived from --key-hex and DATA_DIR/kelo.db, with the images and
    // icons folders beside it, and is marked as saved.
    const core::Vault vault = core::derive_vault_keys(key_from_args(args));
    auto history = core::open_history(data_dir / "kelo.db", vault, core::default_settings());
    if (!history) fail(history.error().message());
    opened.history = std::move(*history);
    opened.vault = vault;
    opened.images_dir = data_dir / "images";
    opened.icons_dir = data_dir / "icons";
    opened.saved = true;
  }
  // The counts are printed before erasing, so the output shows what was loaded.
  std::cout << "memory clips=" << opened.history.clips.size() << " collections=" << opened.history.collections.size()
            << '\n';
  // opened is moved into the state here and is not read again afterwards.
  desktop::AppState state(desktop::AppState::Init{.config_path = data_dir / desktop::kConfigFileName,
                                                  .data_dir = data_dir,
                                                  .opened_pictures_dir = data_dir / "opened-pictures",
                                                  .opened = std::move(opened)});
  ld::HeadlessShell shell;
  platform::SystemClock clock;
  // A failed erase prints the error and stops before the log size is checked.
  if (auto erased = desktop::erase_local_data(state, shell, clock, nullptr); !erased) fail("error: " + erased.error());
  // The log's size while the history's connection is still open.
  struct stat wal {};
  // If stat fails for any reason, including a missing file, the output is "wal=none".
  if (::stat((data_dir / "kelo.db-wal").c_str(), &wal) == 0) {
    std::cout << "erased wal=" << wal.st_size << '\n';
  } else {
    std::cout << "erased wal=none\n";
  }
  return 0;
}

// The third field lists only options that take a value. Flags such as --in-memory or --append are
// not listed.
const Registration kApps({"apps", "describe ID... | running | paste-sources [--added ID]... [--removed ID]...",
                          {"--added", "--removed"}, apps});
const Registration kAutostart({"autostart", "status|on|off", {}, autostart});
const Registration kErase({"erase", "DATA_DIR (--key-hex HEX64 | --in-memory)", {"--key-hex"}, erase});

}  // namespace
}  // namespace kelo::probe
