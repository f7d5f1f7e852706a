// The simulated keyboard: events flow through the installed hooks, newest
// first, and what passes lands in the focused window.
#include <algorithm>

#include "world.hpp"

namespace kelo::platform::sim {

namespace {

// Removes its entry by id on destruction. An event already in delivery may still call the hook,
// since deliver runs a copied function and skips an entry that is gone by the time the verdict
// returns.
class SimHook final : public KeyboardHook {
 public:
  SimHook(World& world, std::uint64_t id) : world_(world), id_(id) {}
  ~SimHook() override {
    std::lock_guard lock(world_.mutex);
    std::erase_if(world_.hooks, [&](const World::Hook& h) { return h.id == id_; });
  }

 private:
  World& world_;
  std::uint64_t id_;
};

// The generic modifier codes stand for either side; a generic press counts as the left key.
bool down_locked(const World& world, std::uint16_t key) {
  const auto& down = world.keys_down;
  const auto any = [&](std::initializer_list<std::uint16_t> keys) {
    return std::any_of(keys.begin(), keys.end(), [&](std::uint16_t k) { return down.contains(k); });
  };
  switch (key) {
    case vk::kShift: return any({vk::kShift, vk::kLeftShift, vk::kRightShift});
    case vk::kControl: return any({vk::kControl, vk::kLeftControl, vk::kRightControl});
    case vk::kAlt: return any({vk::kAlt, vk::kLeftAlt, vk::kRightAlt});
    // A left-side query also matches the generic code; right-side codes fall to default and match
    // only themselves.
    case vk::kLeftShift: return any({vk::kShift, vk::kLeftShift});
    case vk::kLeftControl: return any({vk::kControl, vk::kLeftControl});
    case vk::kLeftAlt: return any({vk::kAlt, vk::kLeftAlt});
    default: return down.contains(key);
  }
}

bool is_alt(std::uint16_t key) { return key == vk::kAlt || key == vk::kLeftAlt || key == vk::kRightAlt; }

// The modifiers held before the event, as Accelerator's bits.
std::uint8_t modifiers_locked(const World& world) {
  std::uint8_t mods = 0;
  if (down_locked(world, vk::kShift)) mods |= 1;
  if (down_locked(world, vk::kControl)) mods |= 2;
  if (down_locked(world, vk::kAlt)) mods |= 4;
  // Either Windows key sets bit 8.
  if (down_locked(world, vk::kLeftWin) || down_locked(world, vk::kRightWin)) mods |= 8;
  return mods;
}

// Whether the hook may swallow the event; keeps its swallowed presses.
bool may_swallow_locked(World::Hook& hook, const KeyEvent& event, std::uint8_t mods) {
  // Once a hook swallowed a key's press, later events of that key may be swallowed too, even if
  // the modifiers changed meanwhile; a new press must match one of its allowed chords with the
  // modifiers held before it.
  if (hook.swallowing.contains(event.key)) return true;
  return event.down && std::ranges::find(hook.may_swallow, KeyChord{event.key, mods}) != hook.may_swallow.end();
}

}  // namespace

Result<std::unique_ptr<KeyboardHook>> SimInput::install_keyboard_hook(KeyHook hook, KeyHookOptions options) {
  std::lock_guard lock(world_.mutex);
  // The install fault stops installation. Ids only grow, so a removed hook's id is never reused by
  // a new hook.
  if (auto fault = world_.faults.take("input.install_hook")) return std::unexpected(*fault);
  const std::uint64_t id = world_.next_hook++;
  world_.hooks.push_back(World::Hook{id, std::make_shared<KeyHook>(std::move(hook)), std::move(options.may_swallow), {}});
  return std::make_unique<SimHook>(world_, id);
}

std::size_t SimInput::send_keys(std::span<const KeyInput> keys) {
  {
    std::lock_guard lock(world_.mutex);
    // A send fault drops the whole batch and reports zero; otherwise all keys are logged in sent
    // and then delivered one by one as injected events, each through the hooks.
    if (world_.faults.take("input.send_keys")) return 0;
    world_.sent.insert(world_.sent.end(), keys.begin(), keys.end());
  }
  for (const KeyInput& key : keys) deliver(key.key, key.down, true);
  return keys.size();
}

bool SimInput::is_key_down(std::uint16_t key) {
  std::lock_guard lock(world_.mutex);
  return down_locked(world_, key);
}

KeyVerdict SimInput::press(std::uint16_t key) { return deliver(key, true, false); }
KeyVerdict SimInput::release(std::uint16_t key) { return deliver(key, false, false); }

KeyVerdict SimInput::tap(std::uint16_t key) {
  // The press's verdict is returned; the release's is dropped.
  const KeyVerdict verdict = press(key);
  release(key);
  return verdict;
}

KeyVerdict SimInput::chord(std::initializer_list<std::uint16_t> keys) {
  KeyVerdict verdict = KeyVerdict::Pass;
  // Keys press in order and release in reverse; the verdict is that of the last press, so
  // chord({Control, V}) reports what became of V.
  for (std::uint16_t key : keys) verdict = press(key);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) release(*it);
  return verdict;
}

std::size_t SimInput::hook_count() const {
  std::lock_guard lock(world_.mutex);
  return world_.hooks.size();
}

InputRights SimInput::rights() {
  std::lock_guard lock(world_.mutex);
  return world_.input_rights;
}

void SimInput::set_rights(InputRights rights) {
  std::lock_guard lock(world_.mutex);
  world_.input_rights = rights;
}

std::vector<KeyInput> SimInput::sent() const {
  std::lock_guard lock(world_.mutex);
  return world_.sent;
}

KeyVerdict SimInput::deliver(std::uint16_t key, bool down, bool injected) {
  // The delivery mutex keeps one event's trip through the hooks and into the window from
  // interleaving with another's, while world_.mutex is released around hook calls so hooks may
  // call back in.
  std::lock_guard serial(world_.delivery);
  KeyEvent event{key, down, injected, false, false};
  std::vector<std::pair<std::uint64_t, std::shared_ptr<KeyHook>>> hooks;
  std::uint8_t mods = 0;
  {
    std::lock_guard lock(world_.mutex);
    const bool ctrl = down_locked(world_, vk::kControl);
    // A press of a key already down is a repeat.
    event.repeat = down && world_.keys_down.contains(key);
    // The system flag follows the Alt-menu rule: Alt held or being pressed, or F10, while Control
    // is not held.
    event.system = !ctrl && (down_locked(world_, vk::kAlt) || is_alt(key) || key == 0x79 /* F10 */);
    mods = modifiers_locked(world_);
    world_.end_overdue_hold_locked();
    // While a shortcut's key hold is open, real keys update the down set but are parked until
    // end_hold hands them to the front window; injected keys go on as usual.
    if (world_.key_hold && !injected) {  // neither the hooks nor a window see it yet
      world_.key_hold->keys.push_back(event);
      if (down) {
        world_.keys_down.insert(key);
      } else {
        world_.keys_down.erase(key);
      }
      return KeyVerdict::Pass;
    }
    // Hooks run newest first, from a snapshot taken under the lock.
    for (auto it = world_.hooks.rbegin(); it != world_.hooks.rend(); ++it) hooks.emplace_back(it->id, it->fn);
  }
  for (const auto& [id, hook] : hooks) {
    const KeyVerdict verdict = (*hook)(event);
    std::lock_guard lock(world_.mutex);
    auto entry = std::ranges::find(world_.hooks, id, &World::Hook::id);
    if (entry == world_.hooks.end()) continue;  // removed meanwhile
    // The allowance is read before a release clears the key from the hook's swallowing set, so the
    // release of a swallowed press can still be swallowed; a Swallow verdict without allowance is
    // ignored.
    const bool allowed = may_swallow_locked(*entry, event, mods);
    if (!down) entry->swallowing.erase(key);
    if (verdict != KeyVerdict::Swallow || !allowed) continue;
    if (down) entry->swallowing.insert(key);
    return KeyVerdict::Swallow;
  }

  std::lock_guard lock(world_.mutex);
  // The application sees the key with the modifier state before it.
  const bool ctrl = down_locked(world_, vk::kControl);
  const bool shift = down_locked(world_, vk::kShift);
  const bool alt = down_locked(world_, vk::kAlt);
  // The down set changes only after those reads, so pressing Control itself does not count as
  // Control held.
  if (down) {
    world_.keys_down.insert(key);
  } else {
    world_.keys_down.erase(key);
  }
  // key_focus wins over the foreground; with neither, or with the window gone, the key goes
  // nowhere but still passes.
  const std::optional<WindowId> focus = world_.key_focus ? world_.key_focus : world_.foreground;
  if (!focus) return KeyVerdict::Pass;
  World::Window* target = world_.find(*focus);
  if (!target) return KeyVerdict::Pass;
  target->keys.push_back(event);
  if (!down) return KeyVerdict::Pass;
  // Ctrl+V or Shift+Insert pastes; a window with shift_insert_primary takes Shift+Insert from the
  // primary selection instead of the board.
  const bool paste = (key == vk::kV && ctrl && !alt) || (key == vk::kInsert && shift && !ctrl && !alt);
  SimSelection& pasted = key == vk::kInsert && target->shift_insert_primary ? world_.primary : world_.board;
  // A held selection gives nothing; each paste counts one read on the selection it came from.
  if (paste && !world_.held_locked(pasted)) {
    target->pastes.push_back(pasted.clip);
    ++pasted.reads;
  }
  // An auto-repeated Ctrl+C does not copy again. A copy replaces the board with the window's
  // selection, makes the window its owner and bumps seq.
  const bool copy = key == vk::kC && ctrl && !alt && !event.repeat;
  if (copy && target->selection && !world_.held_locked(world_.board)) {
    world_.board.clip = *target->selection;
    world_.board.owner = target->id;
    world_.board.bump_seq();
  }
  return KeyVerdict::Pass;
}

}  // namespace kelo::platform::sim
