#pragma once
// The history core's one error type. Its messages are shown to the user.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelo::core {

// A failure reported by the database layer.
struct DbError {
  int code = 0;          // the database library's result code
  std::string message;   // its own description of the failure
};

// The vault's error: a sealed value does not open.
struct Unreadable {
  static constexpr const char* kMessage = "data does not open with this key";
};

enum class CoreErrorKind {
  Db,
  NotFound,
  CollectionNotFound,
  InvalidName,
  InvalidColor,
  SecretNotKept,
  SecretProtected,
  InvalidText,
  NotText,
  WrongKey,
  Unreadable,
};

// A kind whose error carries nothing more. Built only from a constant, so
// that naming Db, NotFound or CollectionNotFound here (which need their
// payload, see the factories) fails to compile.
class PlainErrorKind {
 public:
  consteval PlainErrorKind(CoreErrorKind kind) : kind_(kind) {  // NOLINT: implicit on purpose
    if (kind == CoreErrorKind::Db || kind == CoreErrorKind::NotFound || kind == CoreErrorKind::CollectionNotFound) {
      throw "this kind needs its payload: use its factory";
    }
  }
  CoreErrorKind kind() const { return kind_; }

 private:
  CoreErrorKind kind_;
};

class CoreError {
 public:
  static CoreError db(DbError error);
  static CoreError not_found(std::int64_t clip_id);
  static CoreError collection_not_found(std::int64_t collection_id);
  static CoreError unreadable();
  // For the variants without payload.
  explicit CoreError(PlainErrorKind kind);

  CoreErrorKind kind() const { return kind_; }
  // The clip or collection id of NotFound / CollectionNotFound.
  std::int64_t id() const;
  // The database error of Db, or null.
  const DbError* db_error() const { return std::get_if<DbError>(&payload_); }

  // The fixed English message (what pages are shown).
  std::string message() const;
  // The underlying cause: the database error for Db, the vault's message for
  // Unreadable, nothing otherwise.
  std::optional<std::string> cause() const;
  // The variant name with its payload in parentheses, for debugging.
  std::string debug() const;

  bool operator==(const CoreError& other) const;

 private:
  CoreError(CoreErrorKind kind, std::variant<std::monostate, DbError, std::int64_t> payload);
  CoreErrorKind kind_;
  std::variant<std::monostate, DbError, std::int64_t> payload_;
};

std::string fmt_core_error(const CoreError& error);
const char* core_error_kind_name(CoreErrorKind kind);

}  // namespace kelo::core
