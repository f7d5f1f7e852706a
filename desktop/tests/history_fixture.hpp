#pragma once
// A real history in a temporary folder, and clips added to it the way the
// program adds them: stored clips get their row first, memory-only secrets
// only their place in the list.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kelo/core/history.hpp"
#include "kelo/core/store.hpp"
#include "temp_folder.hpp"

namespace kelo::test {

inline core::Vault vault_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return core::derive_vault_keys(core::Key32(key));
}

inline core::Clip text_clip(std::string text, std::int64_t used_at) {
  core::Clip clip;
  clip.text = std::move(text);
  clip.created_at = used_at;
  clip.used_at = used_at;
  return clip;
}

inline core::Clip picture_clip(std::uint8_t fill, std::int64_t used_at) {
  core::Clip clip = text_clip("", used_at);
  core::Hash32 hash{};
  hash.fill(fill);
  clip.image = core::ImageInfo{hash, 2, 2, 70};
  return clip;
}

inline core::History open_test_history(const std::filesystem::path& db, const core::Vault& vault) {
  auto opened = core::open_history(db, vault, core::default_settings());
  if (!opened) {
    ADD_FAILURE() << opened.error().debug();
    std::abort();
  }
  return std::move(*opened);
}

// Inserts the clip's row and appends it to the list; gives its id.
inline std::int64_t add_stored(core::History& history, core::Clip clip) {
  auto id = core::insert_clip_row(history.store, clip, std::nullopt);
  EXPECT_TRUE(id) << id.error().debug();
  clip.id = id.value_or(0);
  history.clips.push_back(std::move(clip));
  history.mark_changed();
  return history.clips.back().id;
}

// Appends a memory-only secret; gives its negative id.
inline std::int64_t add_secret(core::History& history, core::Clip clip,
                               core::SecretKind kind = core::SecretKind::Concealed) {
  clip.id = history.next_memory_id--;
  clip.secret = kind;
  history.clips.push_back(std::move(clip));
  history.mark_changed();
  return history.clips.back().id;
}

// A collection row the clips can belong to.
inline std::int64_t add_collection(core::History& history, std::int64_t id) {
  auto done = history.store.connection.execute(
      "INSERT INTO collections (id, name, color, position) VALUES (?1, ?2, ?3, ?4)", id,
      core::seal_field(history.store.vault, core::FieldKind::CollectionName, std::string_view("Work")), "#123456",
      0);
  EXPECT_TRUE(done);
  return id;
}

inline std::int64_t stored_rows(core::History& history) {
  auto statement = history.store.connection.prepare("SELECT count(*) FROM clips");
  EXPECT_TRUE(statement);
  std::int64_t count = -1;
  if (statement && statement->step().value_or(false)) count = statement->read_int(0).value_or(-1);
  return count;
}

// Every later delete of a clip row fails, as on a locked or damaged database.
inline void refuse_deletes(core::History& history) {
  auto done = history.store.connection.execute_batch(
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  ASSERT_TRUE(done);
}

}  // namespace kelo::test
