// The program's keyboard hooks on the real X display: "keys [--swallow]
// [--send-ctrl-v-after MS] [--seconds N]" installs the copy-key and
// paste-key hooks with the program's procedures and prints what their
// callbacks hear.
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "linux_platform.hpp"
#include "paste/key_hooks.hpp"
#include "state/paste_chords.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using platform::KeyEvent;

// Both hooks go on the same Input: the copy hook with empty options, the paste hook with
// paste_hook_options(). say writes under one mutex, so lines from the callbacks and from this
// function never interleave.
int keys(const Args& args) {
  auto opened = platform::linux_desktop::LinuxPlatform::open();
  if (!opened) fail(opened.error());
  platform::Input& input = (*opened)->platform().input;
  const bool swallow = args.flag("--swallow");
  std::mutex out;
  const auto say = [&](std::string_view line) {
    std::lock_guard lock(out);
    std::cout << line << std::endl;
  };

  desktop::CopyHookFlags copy_flags;
  const desktop::CopyKeyCallback on_copy = [&] { say("copy-key"); };
  auto copy_hook = input.install_keyboard_hook(
      [&](const KeyEvent& e) { return desktop::copy_key_hook(e, input, copy_flags, on_copy); }, {});
  if (!copy_hook) fail("error: " + copy_hook.error().text);

  desktop::PasteHookFlags paste_flags;
  // With no chord, the callback reports "none" and returns false. With a chord, it returns the
  // --swallow flag, so that flag alone decides what paste_key_hook receives.
  const desktop::PasteKeyCallback on_paste = [&](std::optional<desktop::PasteChord> chord) {
    if (!chord) {
      say("paste-key chord=none");
      return false;
    }
    say("paste-key chord=" + std::string(desktop::paste_chord_name(*chord)) + (swallow ? " -> swallow" : " -> pass"));
    return swallow;
  };
  auto paste_hook = input.install_keyboard_hook(
      [&](const KeyEvent& e) { return desktop::paste_key_hook(e, input, paste_flags, on_paste); },
      desktop::paste_hook_options());
  if (!paste_hook) fail("error: " + paste_hook.error().text);
  say("ready");

  const auto seconds = std::chrono::seconds(args.integer("--seconds").value_or(10));
  // The optional Ctrl+V goes through the same Input, after MS milliseconds. The --seconds wait
  // starts only after it, so the total run is about MS + N.
  if (auto after = args.integer("--send-ctrl-v-after")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*after));
    desktop::send_paste_chord(input, desktop::PasteChord::CtrlV);
    say("sent ctrl-v");
  }
  std::this_thread::sleep_for(seconds);
  // The hooks are reset in reverse order of installation before "removed" is printed.
  paste_hook->reset();
  copy_hook->reset();
  say("removed");
  return 0;
}

const Registration kKeys({"keys", "[--swallow] [--send-ctrl-v-after MS] [--seconds N]",
                          {"--send-ctrl-v-after", "--seconds"}, keys});

}  // namespace
}  // namespace kelo::probe
