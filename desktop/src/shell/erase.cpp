#include "shell/erase.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "state/file_pruning.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/store.hpp"
#include "state/page_windows.hpp"
#include "state/selection_clearing.hpp"

namespace kelo::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kDeletes{
    "DELETE FROM clips", "DELETE FROM collections", "DELETE FROM usage", "DELETE FROM usage_sent",
    "DELETE FROM usage_asked",
};

std::expected<void, core::CoreError> delete_all_rows(core::Connection& connection) {
  auto transaction = core::as_core(core::Transaction::begin(connection));
  if (!transaction) return std::unexpected(transaction.error());
  for (const std::string_view sql : kDeletes) {
    if (auto done = core::as_core(connection.execute(sql)); !done) return std::unexpected(done.error());
  }
  return core::as_core_void(transaction->commit());
}

bool is_set_aside(std::string_view name) { return name.starts_with("unreadable-"); }

bool is_history_file(std::string_view name) {
  return name == "icons" || name == "images" || name == "kelo.db" || name == "kelo.db-wal" || name == "kelo.db-shm";
}

// A folder with everything in it, else a file. A link is removed itself:
// its target is never followed.
void remove_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) {
    fs::remove(entry.path(), ec);
    return;
  }
  if (fs::remove_all(entry.path(), ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  fs::remove(entry.path(), ec);
}

void clean_data_folder(const fs::path& folder, bool history_saved) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_set_aside(name) || (!history_saved && is_history_file(name))) remove_entry(*it);
  }
}

}  // namespace

std::expected<void, std::string> erase_local_data(AppState& state, platform::Shell& shell, platform::Clock& clock,
                                                  platform::Clipboard* clipboard) {
  std::expected<void, core::CoreError> checkpoint;
  std::vector<std::string> expiring;
  {
    auto history = state.history.lock();
    core::Connection& connection = history->store.connection;
    if (auto deleted = delete_all_rows(connection); !deleted) return std::unexpected(deleted.error().message());
    // The rows are gone from here on, so memory follows whatever the
    // checkpoint does: it must never keep clips the database lost.
    checkpoint = core::checkpoint_wal(history->store);
    const ExpiringTexts noted(*history);
    history->clips.clear();
    expiring = noted.gone_from(*history);
    history->collections.clear();
    history->last_captured.reset();
    history->mark_changed();
    // Under the history's lock: a history that waited for the keyring may
    // move onto the disk, never between the question and the removal.
    clean_data_folder(state.data_dir, state.history_saved());
  }
  if (clipboard && !expiring.empty()) clear_selections_holding(state, *clipboard, clock, expiring);
  prune_files(state, clock);
  state.picture_cache.clear();
  prune_opened_pictures(state.opened_pictures_dir, {});
  emit_changed(shell);
  if (!checkpoint) return std::unexpected(checkpoint.error().message());
  return {};
}

}  // namespace kelo::desktop
