#include "state/keyring_answer.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "base/private_files.hpp"
#include "clipboard/plain_files.hpp"
#include "kelo/core/history.hpp"

namespace kelo::desktop {

namespace {

namespace fs = std::filesystem;

// The history stays in memory: Settings says why, and opens.
bool keep_in_memory(AppState& state, MemoryReasonKind why, std::optional<fs::path> set_aside = std::nullopt) {
  {
    auto status = state.history_status.lock();
    status->memory_reason = why;
    if (set_aside) status->set_aside = std::move(set_aside);
  }
  state.startup.lock()->attention = true;
  return true;
}

// Moves every file of `from` into `to`; a file of the same name there is
// the same sealed content (the names are keyed hashes under the one key).
// Gives how many did not move; they stay where they are.
std::size_t move_files(const fs::path& from, const fs::path& to) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
  if (files.empty()) return 0;
  (void)create_private_folders(to);  // a failure fails every move below
  std::size_t failed = 0;
  for (const fs::path& file : files) {
    const fs::path target = to / file.filename();
    std::error_code moved;
    fs::rename(file, target, moved);
    if (moved == std::errc::cross_device_link) {
      moved.clear();
      if (fs::copy_file(file, target, fs::copy_options::overwrite_existing, moved)) fs::remove(file, moved);
    }
    if (moved) ++failed;
  }
  if (failed == 0) fs::remove(from, ec);
  return failed;
}

}  // namespace

bool take_keyring_answer(AppState& state, const core::Key32& key, const std::expected<void, HistoryKeyError>& stored,
                         platform::Clock& clock, const MoveEntry& move) {
  if (!stored) {
    write_log(state.data_dir, "the history key is not available: " + stored.error().text);
    return keep_in_memory(state, stored.error().kind);
  }
  auto disk = open_disk_history(state.data_dir, key, state.config.copy(), clock, move);
  if (!disk) return keep_in_memory(state, disk.error().reason.kind, std::move(disk.error().set_aside));
  const std::uint64_t sealed = seal_plain_files(disk->images_dir, disk->icons_dir, disk->vault, disk->history.clips);
  if (sealed > 0) {
    write_log(state.data_dir, "sealed " + std::to_string(sealed) + " pictures and icons from before encryption");
  }
  {
    // Captures write their pictures under this lock too: none is missed.
    auto history = state.history.lock();
    if (auto moved = core::move_history_to_disk(*history, std::move(disk->history)); !moved) {
      write_log(state.data_dir, "the history could not move to disk: " + moved.error().message());
      return keep_in_memory(state, MemoryReasonKind::FilesFailed, std::move(disk->set_aside));
    }
    const HistoryStatus memory = state.history_status.copy();
    const std::size_t left =
        move_files(memory.images_dir, disk->images_dir) + move_files(memory.icons_dir, disk->icons_dir);
    if (left > 0) write_log(state.data_dir, std::to_string(left) + " pictures and icons could not move to disk");
    *state.history_status.lock() = HistoryStatus{.images_dir = disk->images_dir,
                                                 .icons_dir = disk->icons_dir,
                                                 .saved = true,
                                                 .memory_reason = std::nullopt,
                                                 .set_aside = disk->set_aside};
  }
  write_log(state.data_dir, "the keyring keeps the history key now: the history is kept on disk");
  if (!disk->set_aside) return false;
  state.startup.lock()->attention = true;
  return true;
}

}  // namespace kelo::desktop
