#pragma once
// The two system-wide keyboard hooks: the copy-key hook reports fresh Ctrl+C
// presses to the clipboard watcher's fast-append rule, the paste-key hook
// asks the typed-paste guard whether a paste chord must be swallowed and
// tells it about every other plain key. The procedures decide on keys and
// modifier states only; the callbacks do everything else.
//
// Each hook lives on a thread of its own that installs it while its switch
// is on and removes it when the switch goes off, checking once a second.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "kelo/platform/clock.hpp"
#include "kelo/platform/input.hpp"
#include "state/paste_chords.hpp"

namespace kelo::desktop {

// Called on the copy hook's thread for each fresh Ctrl+C typed.
using CopyKeyCallback = std::function<void()>;
// Called on the paste hook's thread with the paste chord pressed, or none
// for any other plain key; the answer (chords only) is whether to swallow
// the key.
using PasteKeyCallback = std::function<bool(std::optional<PasteChord> chord)>;

// What a hook has seen of its keys; cleared when the hook is removed.
struct CopyHookFlags {
  std::atomic<bool> copy_key_held{false};
};
struct PasteHookFlags {
  std::atomic<bool> paste_key_held{false};
  std::atomic<bool> paste_swallowing{false};  // the current V/Insert press was swallowed, with its repeats
};

// Shift, Ctrl, Alt and the Win keys, generic or sided.
bool is_modifier_key(std::uint16_t key);
// Ctrl, Alt or either Win key down (Shift is no command modifier).
bool any_command_modifier_down(platform::Input& input);
// Ctrl+V or Ctrl+Shift+V, or Shift+Insert without Ctrl; never with Alt or Win.
std::optional<PasteChord> paste_chord_of(platform::Input& input, std::uint16_t key);

// The chords the paste hook may swallow: Ctrl+V, Ctrl+Shift+V, Shift+Insert.
platform::KeyHookOptions paste_hook_options();

// The hook procedures. `input` answers the key state before the event.
platform::KeyVerdict copy_key_hook(const platform::KeyEvent& event, platform::Input& input, CopyHookFlags& flags,
                                   const CopyKeyCallback& callback);
platform::KeyVerdict paste_key_hook(const platform::KeyEvent& event, platform::Input& input, PasteHookFlags& flags,
                                    const PasteKeyCallback& callback);

// The hook threads: every second (on the platform clock) install the hook
// while the switch is on (a failed installation is tried again) and remove
// it, clearing its flags, while it is off. End when `stop` is requested.
inline constexpr std::int64_t kHookTickMs = 1000;
using HookSwitchRef = std::shared_ptr<std::atomic<bool>>;
void run_copy_hook_thread(platform::Input& input, platform::Clock& clock, HookSwitchRef enabled,
                          CopyKeyCallback callback, std::stop_token stop);
void run_paste_hook_thread(platform::Input& input, platform::Clock& clock, HookSwitchRef enabled,
                           PasteKeyCallback callback, std::stop_token stop);

}  // namespace kelo::desktop
