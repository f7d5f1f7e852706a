/*
 * CoreError holds a kind plus an optional payload: a database error, an id, or nothing. The
 * factory functions pair each kind with its payload. message() gives user-facing text, cause()
 * gives the underlying text, and debug() gives a compact kind-and-payload string. Equality
 * compares the kind first, then the database message or the id.
 */
#include "kelo/core/error.hpp"

#include <fmt/format.h>

namespace kelo::core {

// The resulting error has an empty (monostate) payload.
CoreError::CoreError(PlainErrorKind kind) : kind_(kind.kind()) {}

CoreError::CoreError(CoreErrorKind kind, std::variant<std::monostate, DbError, std::int64_t> payload)
    : kind_(kind), payload_(std::move(payload)) {}

CoreError CoreError::db(DbError error) { return {CoreErrorKind::Db, std::move(error)}; }
CoreError CoreError::not_found(std::int64_t clip_id) { return {CoreErrorKind::NotFound, clip_id}; }
CoreError CoreError::collection_not_found(std::int64_t collection_id) {
  return {CoreErrorKind::CollectionNotFound, collection_id};
}
CoreError CoreError::unreadable() { return CoreError(CoreErrorKind::Unreadable); }

// Returns 0 for any payload that is not an id, so kinds without an id all report 0.
std::int64_t CoreError::id() const {
  const auto* id = std::get_if<std::int64_t>(&payload_);
  return id ? *id : 0;
}

// Each name spells its enumerator. "?" covers a value outside the enumeration.
const char* core_error_kind_name(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::Db: return "Db";
    case CoreErrorKind::NotFound: return "NotFound";
    case CoreErrorKind::CollectionNotFound: return "CollectionNotFound";
    case CoreErrorKind::InvalidName: return "InvalidName";
    case CoreErrorKind::InvalidColor: return "InvalidColor";
    case CoreErrorKind::SecretNotKept: return "SecretNotKept";
    case CoreErrorKind::SecretProtected: return "SecretProtected";
    case CoreErrorKind::InvalidText: return "InvalidText";
    case CoreErrorKind::NotText: return "NotText";
    case CoreErrorKind::WrongKey: return "WrongKey";
    case CoreErrorKind::Unreadable: return "Unreadable";
  }
  // Reached only for a value outside the enumeration, for example one produced by a cast.
  return "?";
}

std::string CoreError::message() const {
  switch (kind_) {
    // A Db kind must carry a DbError payload, because std::get throws bad_variant_access
    // otherwise.
    case CoreErrorKind::Db: return "database error: " + std::get<DbError>(payload_).message;
    case CoreErrorKind::NotFound: return fmt::format("clip {} not found", id());
    case CoreErrorKind::CollectionNotFound: return fmt::format("collection {} not found", id());
    case CoreErrorKind::InvalidName: return "invalid collection name";
    case CoreErrorKind::InvalidColor: return "invalid color";
    case CoreErrorKind::SecretNotKept: return "secrets cannot be saved to a collection";
    case CoreErrorKind::SecretProtected: return "secrets cannot be edited or merged";
    case CoreErrorKind::InvalidText: return "the text is empty or too long";
    case CoreErrorKind::NotText: return "images cannot be edited or merged";
    case CoreErrorKind::WrongKey: return "the history was encrypted with another key";
    case CoreErrorKind::Unreadable: return "a stored value cannot be decrypted";
  }
  return "unknown error";
}

std::optional<std::string> CoreError::cause() const {
  if (kind_ == CoreErrorKind::Db) return std::get<DbError>(payload_).message;
  // Unreadable has no payload, so its cause is the fixed Unreadable::kMessage text.
  if (kind_ == CoreErrorKind::Unreadable) return std::string(Unreadable::kMessage);
  return std::nullopt;
}

std::string CoreError::debug() const {
  std::string out = core_error_kind_name(kind_);
  if (const auto* db = std::get_if<DbError>(&payload_)) {
    // For example, a database error with code 19 and message "x" becomes "Db(19: x)", and NotFound
    // for clip 7 becomes "NotFound(7)".
    out += fmt::format("({}: {})", db->code, db->message);
  } else if (const auto* id = std::get_if<std::int64_t>(&payload_)) {
    out += fmt::format("({})", *id);
  } else if (kind_ == CoreErrorKind::Unreadable) {
    out += "(Unreadable)";
  }
  return out;
}

bool CoreError::operator==(const CoreError& other) const {
  if (kind_ != other.kind_) return false;
  // Database errors compare by message only, ignoring the code. Other kinds compare by id, so two
  // InvalidName errors are equal.
  if (kind_ == CoreErrorKind::Db) return db_error()->message == other.db_error()->message;
  return id() == other.id();
}

std::string fmt_core_error(const CoreError& error) { return error.message(); }

}  // namespace kelo::core
