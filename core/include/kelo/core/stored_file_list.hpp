#pragma once
// How a clip's file list is kept in the history: a JSON array of strings.
// JSON holds valid UTF-8 only, while a Linux file name is any bytes but "/"
// and NUL: a path that is not valid UTF-8 is kept as its file URI (as is one
// that begins like such a URI), and the URI is decoded on load. Every other
// path is kept as it is, so lists stored before load unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::core {

// The stored form of `paths`: valid UTF-8 whatever bytes they hold.
std::string file_list_json(const std::vector<std::string>& paths);

// The paths of a stored list, byte for byte; nothing unless the text is
// exactly one JSON array of strings.
std::optional<std::vector<std::string>> parse_file_list(std::string_view json);

}  // namespace kelo::core
