/*
 * Keyboard hooks that notice Ctrl+C and decide, per paste chord, whether a key press passes or is
 * held. Each hook runs on its own thread in run_hook_thread, which polls an enabled switch every
 * kHookTickMs and installs or removes the platform hook. The per-hook atomic flags live in a
 * shared_ptr captured by the hook's lambda. copy_key_hook calls back only on the first plain
 * Ctrl+C press. paste_key_hook asks its callback about each new paste chord and makes that key's
 * repeats follow the same verdict until release. Every other non-modifier press with no command
 * modifier reports nullopt to the paste callback.
 */
#include "paste/key_hooks.hpp"

#include <utility>

#include "kelo/platform/accelerator.hpp"

namespace kelo::desktop {

namespace vk = platform::vk;
using platform::KeyEvent;
using platform::KeyVerdict;

bool is_modifier_key(std::uint16_t key) {
  // Relies on the vk constants placing Shift through Alt, and LeftShift through RightAlt, in
  // contiguous ranges.
  return (key >= vk::kShift && key <= vk::kAlt) || key == vk::kLeftWin || key == vk::kRightWin ||
         (key >= vk::kLeftShift && key <= vk::kRightAlt);
}

bool any_command_modifier_down(platform::Input& input) {
  return input.is_key_down(vk::kControl) || input.is_key_down(vk::kAlt) || input.is_key_down(vk::kLeftWin) ||
         input.is_key_down(vk::kRightWin);
}

std::optional<PasteChord> paste_chord_of(platform::Input& input, std::uint16_t key) {
  const bool ctrl = input.is_key_down(vk::kControl);
  const bool shift = input.is_key_down(vk::kShift);
  // Alt or either Win key rules out every chord. Ctrl+V with or without Shift, and Shift+Insert
  // without Ctrl, are the only chords.
  if (input.is_key_down(vk::kAlt) || input.is_key_down(vk::kLeftWin) || input.is_key_down(vk::kRightWin)) {
    return std::nullopt;
  }
  if (ctrl && key == vk::kV) return shift ? PasteChord::CtrlShiftV : PasteChord::CtrlV;
  if (key == vk::kInsert && shift && !ctrl) return PasteChord::ShiftInsert;
  return std::nullopt;
}

platform::KeyHookOptions paste_hook_options() {
  using A = platform::Accelerator;
  // The three combinations listed here are exactly the chords paste_chord_of recognises.
  return {.may_swallow = {{vk::kV, A::kControl},
                          {vk::kV, A::kControl | A::kShift},
                          {vk::kInsert, A::kShift}}};
}

KeyVerdict copy_key_hook(const KeyEvent& event, platform::Input& input, CopyHookFlags& flags,
                         const CopyKeyCallback& callback) {
  if (event.key != vk::kC || event.injected) return KeyVerdict::Pass;
  if (!event.down) {
    // A release clears the held flag, so the next press counts again.
    flags.copy_key_held.exchange(false);
    return KeyVerdict::Pass;
  }
  if (event.system) return KeyVerdict::Pass;  // Alt held: not a copy
  // exchange returns the earlier state, so auto-repeat presses see was_held and do not call back
  // again.
  const bool was_held = flags.copy_key_held.exchange(true);
  if (input.is_key_down(vk::kControl) && !input.is_key_down(vk::kShift) && !input.is_key_down(vk::kAlt) &&
      !input.is_key_down(vk::kLeftWin) && !input.is_key_down(vk::kRightWin) && !was_held && callback) {
    callback();
  }
  return KeyVerdict::Pass;
}

namespace {

// A key that may cancel a pending guard.
KeyVerdict plain_key(platform::Input& input, const PasteKeyCallback& callback) {
  // A press with Ctrl, Alt or a Win key held is not reported.
  if (any_command_modifier_down(input)) return KeyVerdict::Pass;
  if (callback) (void)callback(std::nullopt);
  return KeyVerdict::Pass;
}

}  // namespace

KeyVerdict paste_key_hook(const KeyEvent& event, platform::Input& input, PasteHookFlags& flags,
                          const PasteKeyCallback& callback) {
  const bool paste_key = event.key == vk::kV || event.key == vk::kInsert;
  if (!event.down) {
    if (paste_key) {
      // Releasing V or Insert ends both the held state and any swallowing.
      flags.paste_key_held.exchange(false);
      flags.paste_swallowing.exchange(false);
    }
    return KeyVerdict::Pass;
  }
  if (event.injected) return KeyVerdict::Pass;
  if (!paste_key) return is_modifier_key(event.key) ? KeyVerdict::Pass : plain_key(input, callback);

  const bool was_held = flags.paste_key_held.exchange(true);
  const bool swallowing = flags.paste_swallowing.load();
  // While swallowing, repeats are judged by the held flag, so every repeat of a swallowed press is
  // swallowed too. Otherwise the event's own repeat bit decides, and repeats pass.
  const bool repeat = swallowing ? was_held : event.repeat;
  if (repeat) return swallowing ? KeyVerdict::Swallow : KeyVerdict::Pass;
  const std::optional<PasteChord> chord = paste_chord_of(input, event.key);
  if (!chord) return plain_key(input, callback);
  // Without a callback nothing is ever swallowed, and the swallowing flag is cleared.
  if (!callback) {
    flags.paste_swallowing.exchange(false);
    return KeyVerdict::Pass;
  }
  const bool swallow = callback(chord);
  // The verdict is stored so the key's repeats follow it until release.
  flags.paste_swallowing.exchange(swallow);
  return swallow ? KeyVerdict::Swallow : KeyVerdict::Pass;
}

namespace {

// The loop both hook threads share. `make_hook` installs the hook; `reset`
// clears its flags after removal.
template <class Install, class Reset>
void run_hook_thread(platform::Clock& clock, const HookSwitchRef& enabled, std::stop_token stop, Install install,
                     Reset reset) {
  std::unique_ptr<platform::KeyboardHook> hook;
  while (!stop.stop_requested()) {
    // An empty switch counts as off. A failed install is simply retried on the next tick.
    const bool on = enabled && enabled->load();
    if (!on && hook) {
      hook.reset();
      reset();
    } else if (on && !hook) {
      if (auto installed = install()) hook = std::move(*installed);
    }
    clock.sleep_ms(kHookTickMs);
  }
  // The hook is removed when a stop is requested; the flags are not reset on this path.
  hook.reset();
}

}  // namespace

void run_copy_hook_thread(platform::Input& input, platform::Clock& clock, HookSwitchRef enabled,
                          CopyKeyCallback callback, std::stop_token stop) {
  // Shared with the hook, which the backend may still hold for a moment after removal.
  auto flags = std::make_shared<CopyHookFlags>();
  auto on_key = std::make_shared<CopyKeyCallback>(std::move(callback));
  run_hook_thread(
      clock, enabled, std::move(stop),
      [&] {
        return input.install_keyboard_hook(
            [&input, flags, on_key](const KeyEvent& event) { return copy_key_hook(event, input, *flags, *on_key); },
            {});
      },
      [&] { flags->copy_key_held.exchange(false); });
}

void run_paste_hook_thread(platform::Input& input, platform::Clock& clock, HookSwitchRef enabled,
                           PasteKeyCallback callback, std::stop_token stop) {
  auto flags = std::make_shared<PasteHookFlags>();
  auto on_key = std::make_shared<PasteKeyCallback>(std::move(callback));
  run_hook_thread(
      clock, enabled, std::move(stop),
      [&] {
        return input.install_keyboard_hook(
            [&input, flags, on_key](const KeyEvent& event) { return paste_key_hook(event, input, *flags, *on_key); },
            paste_hook_options());
      },
      [&] {
        // Both flags are cleared so that a reinstalled hook does not start out holding or
        // swallowing.
        flags->paste_key_held.exchange(false);
        flags->paste_swallowing.exchange(false);
      });
}

}  // namespace kelo::desktop
