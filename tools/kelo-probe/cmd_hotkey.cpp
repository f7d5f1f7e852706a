// Shortcut texts as the desktop parses them, global shortcuts grabbed on the
// real X display, and whether a client holds the whole keyboard: "hotkey
// parse TEXT", "hotkey grab TEXT... [--seconds N]", "hotkey keyboard-free"
// (exit 0 when another client could take the keyboard now, 1 while one
// holds it).
#include <X11/Xlib.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "kelo/platform/accelerator.hpp"
#include "probe.hpp"
#include "x11_key_grabs.hpp"

namespace kelo::probe {
namespace {

using platform::Accelerator;

std::optional<Accelerator> parse(std::string_view text) {
  auto key = platform::parse_accelerator(text);
  if (!key || platform::x11::keysym_of(key->code) == 0) return std::nullopt;
  return key;
}

// "control+shift KeyV keysym=v"; "-" without modifiers.
std::string describe(const Accelerator& key) {
  std::string mods;
  for (auto [bit, name] : {std::pair{Accelerator::kControl, "control"}, std::pair{Accelerator::kShift, "shift"},
                           std::pair{Accelerator::kAlt, "alt"}, std::pair{Accelerator::kSuper, "super"}}) {
    if ((key.modifiers & bit) == 0) continue;
    if (!mods.empty()) mods += '+';
    mods += name;
  }
  const char* keysym = XKeysymToString(platform::x11::keysym_of(key.code));
  return (mods.empty() ? "-" : mods) + " " + key.code + " keysym=" + (keysym ? keysym : "?");
}

// Tries to take the whole keyboard and lets it go at once.
int keyboard_free() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("cannot open the display");
  const bool free = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                  CurrentTime) == GrabSuccess;
  XCloseDisplay(display);  // ends the grab
  return free ? 0 : 1;
}

int hotkey(const Args& args) {
  const auto& words = args.positional();
  if (words.size() == 1 && words[0] == "keyboard-free") return keyboard_free();
  if (words.size() < 2) fail("usage: hotkey parse TEXT | hotkey grab TEXT... [--seconds N] | hotkey keyboard-free");
  if (words[0] == "parse") {
    auto key = parse(words[1]);
    if (!key) fail("invalid shortcut: " + words[1]);
    std::cout << describe(*key) << std::endl;
    return 0;
  }
  if (words[0] != "grab") fail("unknown hotkey command: " + words[0]);
  auto grabs = platform::x11::KeyGrabs::open();
  if (!grabs) fail(grabs.error());
  std::mutex out;
  std::vector<std::pair<Accelerator, std::string>> texts;
  const auto owner = (*grabs)->add_owner([&](const Accelerator& key, platform::ShortcutState state, unsigned long) {
    std::lock_guard lock(out);
    for (const auto& [known, text] : texts) {
      if (known == key) {
        std::cout << (state == platform::ShortcutState::Pressed ? "pressed " : "released ") << text << std::endl;
      }
    }
  });
  for (std::size_t i = 1; i < words.size(); ++i) {
    auto key = parse(words[i]);
    if (!key) fail("invalid shortcut: " + words[i]);
    {
      std::lock_guard lock(out);
      texts.emplace_back(*key, words[i]);
    }
    if (auto grabbed = (*grabs)->grab(owner, *key, words[i]); !grabbed) fail("error: " + grabbed.error().text);
    std::lock_guard lock(out);
    std::cout << "registered " << words[i] << std::endl;
  }
  std::this_thread::sleep_for(std::chrono::seconds(args.integer("--seconds").value_or(10)));
  return 0;
}

const Registration kHotkey({"hotkey", "parse TEXT | grab TEXT... [--seconds N] | keyboard-free", {"--seconds"},
                            hotkey});

}  // namespace
}  // namespace kelo::probe
