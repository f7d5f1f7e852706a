// Collection commands. Each holds the history lock from its first check to
// its last change and tells the pages after releasing it.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "kelo/core/collections.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/store.hpp"
#include "state/page_windows.hpp"

namespace kelo::desktop::commands {

namespace {

using core::CoreError;
// Either the value or the core error; on failure, the error's message becomes the page's rejection
// text.
template <class T>
using Outcome = std::expected<T, CoreError>;

// Answers the outcome; a success tells every page that the history changed.
template <class T, class Answer>
void finish(CommandCall& call, const Outcome<T>& outcome, Answer answer) {
  // Callers pass an outcome already computed by an invoked lambda. That lambda's history lock was
  // released when it returned, so emit_changed runs unlocked and only after a success.
  if (!outcome) return call.reject_text(outcome.error().message());
  emit_changed(call.app.platform.shell);
  answer(outcome);
}

// For commands whose success has no value: the page receives null.
void finish_null(CommandCall& call, const Outcome<void>& outcome) {
  finish(call, outcome, [&](const auto&) { call.resolve_null(); });
}

// Stores the collection's changed record and replaces it in memory.
Outcome<void> store_collection(core::History& history, core::Collection changed) {
  // The store is written first, and memory is replaced only after that write succeeds, so a failed
  // write leaves memory matching the store. The collection must already exist, because
  // find_collection's result is dereferenced unchecked.
  if (auto stored = core::update_collection(history.store, changed); !stored) return stored;
  *history.find_collection(changed.id) = std::move(changed);
  history.mark_changed();
  return {};
}

}  // namespace

void list_collections(CommandCall& call) {
  // The lock is held only for this statement, which copies the collections. The JSON is then built
  // unlocked.
  const std::vector<core::Collection> collections = call.app.state.history.lock()->collections;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const core::Collection& c : collections) {
    out.push_back({{"id", c.id}, {"name", c.name}, {"color", c.color}, {"position", c.position}});
  }
  // The replace handler substitutes invalid UTF-8 in a name or color instead of throwing during
  // dump.
  call.resolve(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void create_collection(CommandCall& call) {
  const std::string name = call.text("name");
  const std::string color = call.text("color");
  const Outcome<std::int64_t> created = [&]() -> Outcome<std::int64_t> {
    auto history = call.app.state.history.lock();
    auto checked_name = core::check_collection_name(history->collections, name);
    if (!checked_name) return std::unexpected(checked_name.error());
    auto checked_color = core::check_collection_color(color);
    if (!checked_color) return std::unexpected(checked_color.error());
    const std::int64_t position = core::next_collection_position(history->collections);
    auto id = core::insert_collection(history->store, *checked_name, *checked_color, position);
    // A failed insert returns its error and leaves memory untouched. Memory gets the new record
    // only after the store has assigned its id.
    if (!id) return id;
    history->collections.push_back({*id, std::move(*checked_name), std::move(*checked_color), position});
    history->mark_changed();
    return id;
  }();
  finish(call, created, [&](const Outcome<std::int64_t>& id) { call.resolve_integer(*id); });
}

void rename_collection(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  const std::string name = call.text("name");
  finish_null(call, [&]() -> Outcome<void> {
    auto history = call.app.state.history.lock();
    const core::Collection* found = history->find_collection(id);
    if (!found) return std::unexpected(CoreError::collection_not_found(id));
    auto checked = core::check_collection_name(history->collections, name, id);
    if (!checked) return std::unexpected(checked.error());
    // The change is made on a copy, so memory is left alone until store_collection's write has
    // succeeded.
    core::Collection changed = *found;
    changed.name = std::move(*checked);
    return store_collection(*history, std::move(changed));
  }());
}

void recolor_collection(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  const std::string color = call.text("color");
  finish_null(call, [&]() -> Outcome<void> {
    auto history = call.app.state.history.lock();
    const core::Collection* found = history->find_collection(id);
    if (!found) return std::unexpected(CoreError::collection_not_found(id));
    auto checked = core::check_collection_color(color);
    if (!checked) return std::unexpected(checked.error());
    core::Collection changed = *found;
    changed.color = std::move(*checked);
    return store_collection(*history, std::move(changed));
  }());
}

void delete_collection(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  finish_null(call, [&]() -> Outcome<void> {
    auto history = call.app.state.history.lock();
    if (!history->find_collection(id)) return std::unexpected(CoreError::collection_not_found(id));
    if (auto deleted = core::delete_collection_rows(history->store, id); !deleted) return deleted;
    // The rows are deleted first; then memory drops the collection and detaches every clip that
    // was in it.
    std::erase_if(history->collections, [id](const core::Collection& c) { return c.id == id; });
    for (core::Clip& clip : history->clips) {
      if (clip.collection == id) clip.collection.reset();
    }
    history->mark_changed();
    return {};
  }());
}

void set_collection(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  const std::optional<std::int64_t> collection = call.optional_integer("collection");
  finish_null(call, [&]() -> Outcome<void> {
    auto history = call.app.state.history.lock();
    core::Clip* clip = history->find_clip(id);
    if (!clip) return std::unexpected(CoreError::not_found(id));
    // A missing or null argument takes the clip out of its collection. A given id must name an
    // existing collection.
    if (collection && !history->find_collection(*collection)) {
      return std::unexpected(CoreError::collection_not_found(*collection));
    }
    // Both existence checks come first, so an unknown clip or collection is reported before
    // SecretNotKept.
    if (clip->secret) return std::unexpected(CoreError(core::CoreErrorKind::SecretNotKept));
    core::Clip changed = core::clone_clip(*clip);
    changed.collection = collection;
    // Putting a clip into a collection clears its expiry and burn-after-paste, as pinning does.
    // Taking it out restores neither.
    if (collection) {
      changed.expires_at.reset();
      changed.burn_after_paste = false;
    }
    // The store is written first; memory and the change mark follow only on success.
    if (auto stored = core::update_clip_flags(history->store, changed); !stored) return stored;
    *clip = std::move(changed);
    history->mark_changed();
    return {};
  }());
}

}  // namespace kelo::desktop::commands
