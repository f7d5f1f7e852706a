/*
 * Parses JSON through nlohmann's SAX interface into an ordered_json, using a Builder that limits
 * nesting, optionally refuses repeated keys, and keeps the first error it meets. parse_strict_json
 * refuses a leading byte-order mark itself, then runs the strict parser, which also fails on
 * content after the value; the builder's message wins over a generic one. json_text and
 * string_field are small helpers for writing a text as a JSON string and reading a required string
 * member.
 */
#include "base/strict_json.hpp"

#include <set>
#include <vector>

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Builds the value from the parser's events. Only the chain of open
// containers is held by pointer; a parent never grows while a child is open.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Builder(RepeatedKeys repeated, std::size_t max_depth) : repeated_(repeated), max_depth_(max_depth) {}

  // Moves the value out; meant for one call after a successful parse.
  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // keys_.back() is the key set of the innermost open object, since keys only occur inside
  // objects. With Reject, {"a":1,"a":2} fails at the second "a"; with Keep, no set is filled.
  bool key(string_t& name) override {
    if (repeated_ == RepeatedKeys::Reject && !keys_.back().insert(name).second) {
      return fail("repeated key \"" + name + "\"");
    }
    // Held until the member's value arrives, where place consumes it.
    key_ = std::move(name);
    return true;
  }

  // Returning false stops the parse, and sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  // Only the first message is kept, so a later failure cannot replace the original cause.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a value in the innermost open container and returns where it went.
  Json* place(Json value) {
    // With no container open this is the top-level value itself.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The object's underlying vector, so that repeated keys stay.
    auto& members = parent.get_ref<Json::object_t&>();
    // Moving key_ out leaves it empty for the next member.
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    // open_.size() counts the containers already open: with max_depth 1, "[]" is accepted and
    // "[[]]" fails at the inner bracket.
    if (open_.size() >= max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    open_.push_back(place(std::move(container)));
    keys_.emplace_back();
    return true;
  }

  // The parser pairs every end with a start, so both stacks have an entry to pop.
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  RepeatedKeys repeated_;
  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse_strict_json(std::string_view text,
                                                                     RepeatedKeys repeated,
                                                                     std::size_t max_depth) {
  // The library would skip a byte-order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the value");
  Builder builder(repeated, max_depth);
  try {
    // strict=true makes anything after the value an error; ignore_comments=false makes comments
    // errors too.
    if (Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false)) {
      return builder.take();
    }
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  // Falls back to a generic message when parsing failed without the builder recording one.
  return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
}

std::string json_text(std::string_view text) {
  // Dumped compact without escaping non-ASCII, with the quotes included: the text say "hi" becomes
  // "say \"hi\"".
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> string_field(const nlohmann::ordered_json& object, std::string_view key) {
  // find yields end() on a value that is not an object, so that case reads as a missing field;
  // with RepeatedKeys::Keep it sees the first occurrence.
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return std::unexpected("field `" + std::string(key) + "` is not a string");
  return it->get<std::string>();
}

}  // namespace kelo::desktop
