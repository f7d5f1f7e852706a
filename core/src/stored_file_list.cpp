#include "kelo/core/stored_file_list.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "kelo/core/file_list_text.hpp"
#include "kelo/core/text.hpp"

namespace kelo::core {

namespace {

// Only file_uri writes an entry that begins so: no stored path does (they
// are absolute), and a path that would is kept as its URI too.
constexpr std::string_view kUriStart = "file://";

std::string stored_path(const std::string& path) {
  if (is_valid_utf8(path) && !path.starts_with(kUriStart)) return path;
  return file_uri(path);
}

// Accepts exactly one JSON array of strings; anything else stops the parse.
class FileListReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> files;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (depth_ != 1) return false;
    if (value.starts_with(kUriStart)) value = percent_decode(std::string_view(value).substr(kUriStart.size()));
    files.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return depth_++ == 0; }
  bool end_array() override { return --depth_ == 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
};

}  // namespace

std::string file_list_json(const std::vector<std::string>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& path : paths) list.push_back(stored_path(path));
  return list.dump();
}

std::optional<std::vector<std::string>> parse_file_list(std::string_view json) {
  FileListReader reader;
  try {
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(reader.files);
}

}  // namespace kelo::core
