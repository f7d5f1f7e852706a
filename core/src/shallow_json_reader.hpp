#pragma once
// A streaming JSON reader that hands each value to `value(v)` with the depth
// it stands at and, one level into an object, the member's key. Deeper values
// only move the depth, so a large argument is never built whole.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace kelo::core {

class ShallowJsonReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using Json = nlohmann::json;

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t&) override { return value(Json::binary({})); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto end = error.find("] "); error.starts_with("[json.exception") && end != std::string::npos) {
      error.erase(0, end + 2);
    }
    return false;
  }

  std::string error;

 protected:
  // One value at `depth_` (0 for the top); false stops reading.
  virtual bool value(Json v) = 0;

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  std::size_t depth_ = 0;
  std::string key_;  // the current member's key one level into an object

 private:
  bool open(Json empty) {
    const bool ok = value(std::move(empty));
    ++depth_;
    return ok;
  }
};

}  // namespace kelo::core
