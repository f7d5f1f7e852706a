#pragma once
// The keyring's answer for a first start that went on while its dialog
// waited (PendingHistoryKey): the history that lived in memory under the new
// key moves onto the disk, or stays in memory as that start would have kept it.

#include <expected>

#include "state/app_state.hpp"
#include "state/history_key.hpp"
#include "kelo/platform/clock.hpp"

namespace kelo::desktop {

// With the key stored, opens the history on disk as a start would (setting
// an unreadable one aside) and, under the history lock, moves into it
// everything the history in memory holds (core::move_history_to_disk), with
// its pictures and icons from the unsaved folder into the data folder; the
// state then says so. Refused or failed, the history stays in memory and the
// state says why. Logged. True when the user must look at Settings now: the
// history stays in memory, or an unreadable one was set aside.
bool take_keyring_answer(AppState& state, const core::Key32& key, const std::expected<void, HistoryKeyError>& stored,
                         platform::Clock& clock, const MoveEntry& move = {});

}  // namespace kelo::desktop
