// Reading the search scope the page sends, on the JSON parser's SAX
// interface: duplicate keys are refused, other keys are skipped unread.
#include <array>

#include "kelo/core/search.hpp"
#include "shallow_json_reader.hpp"

namespace kelo::core {

namespace {

using Json = nlohmann::json;

// Used in the length and type errors when the top-level value is neither null, a two-element array
// nor an object.
constexpr std::string_view kEnumExpected = "adjacently tagged enum Scope";

// Records the top-level value and, one level down, the "kind" and "id"
// members of an object or the first two elements of an array. Deeper values
// only move the depth.
class ScopeReader final : public ShallowJsonReader {
 public:
  Json top_;
  std::optional<Json> kind_;
  std::optional<Json> id_;
  // Every depth-one array element is counted, so a length error reports the real length.
  std::size_t elements_ = 0;

 private:
  bool value(Json v) override {
    if (depth_ == 0) {
      top_ = std::move(v);
    } else if (depth_ == 1 && top_.is_array()) {
      if (elements_ == 0) kind_ = std::move(v);
      if (elements_ == 1) id_ = std::move(v);
      ++elements_;
    } else if (depth_ == 1 && (key_ == "kind" || key_ == "id")) {
      std::optional<Json>& slot = key_ == "kind" ? kind_ : id_;
      // A second "kind" or "id" ends the parse with this error, since fail's result is returned.
      if (slot) return fail("duplicate field `" + key_ + "`");
      slot = std::move(v);
    }
    return true;
  }
};

std::string describe_found(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + found.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + found.dump() + "`";
    case Json::value_t::number_float: return "floating-point number `" + found.dump() + "`";
    case Json::value_t::string: return "string " + found.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "array";
    default: return "object";
  }
}

}  // namespace

std::string scope_type_error(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::expected<Scope, std::string> read_scope(std::string_view json) {
  // A leading UTF-8 byte-order mark is refused as if no value started there.
  if (json.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  ScopeReader reader;
  bool parsed = false;
  try {
    // The final `true` asks for strict parsing, so anything after the value fails.
    parsed = Json::sax_parse(json.begin(), json.end(), &reader, Json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Without a message from the reader, a failed parse is reported as "invalid JSON".
  if (!parsed) return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);

  const Json& top = reader.top_;
  // A null scope means every clip.
  if (top.is_null()) return Scope::all();
  // An array must be exactly [kind, id]. For example, ["all"] fails with "invalid length 1".
  if (top.is_array() && reader.elements_ != 2) {
    return std::unexpected("invalid length " + std::to_string(reader.elements_) + ", expected " +
                           std::string(kEnumExpected));
  }
  if (!top.is_array() && !top.is_object()) return std::unexpected(scope_type_error(top, kEnumExpected));
  if (!reader.kind_) return std::unexpected("missing field `kind`");
  const Json& kind = *reader.kind_;
  if (!kind.is_string()) return std::unexpected(scope_type_error(kind, "variant identifier"));
  const std::string& name = kind.get_ref<const std::string&>();
  const std::optional<Json>& id = reader.id_;

  if (name == "all" || name == "pinned") {
    // The unit variants accept an id that is absent or null, and nothing else.
    if (id && !id->is_null()) {
      return std::unexpected(scope_type_error(*id, name == "all" ? "unit variant Scope::All" : "unit variant Scope::Pinned"));
    }
    return name == "all" ? Scope::all() : Scope::pinned();
  }
  if (name == "collection") {
    if (!id) return std::unexpected("missing field `id`");
    // An unsigned value above INT64_MAX, such as 9223372036854775808, is refused as out of the i64
    // range before the type check.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected("invalid value: integer `" + id->dump() + "`, expected i64");
    }
    // A float, string or other non-integer id is a type error.
    if (!id->is_number_integer()) return std::unexpected(scope_type_error(*id, "i64"));
    return Scope::collection(id->get<std::int64_t>());
  }
  return std::unexpected("unknown variant `" + name + "`, expected one of `all`, `pinned`, `collection`");
}

}  // namespace kelo::core
