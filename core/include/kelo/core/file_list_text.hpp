#pragma once
// The text form of a copied file list: what a terminal or a text field
// pastes when it is given the list. File names are chosen by others (an
// archive, a download, a shared folder), and a line feed or an escape in one
// would reach a shell as keys: such a name never goes raw.

#include <span>
#include <string>
#include <string_view>

namespace kelo::core {

// The "file://" URI of an absolute local path: every byte but the unreserved
// characters (letters, digits, "-", ".", "_", "~") and "/" percent-encoded.
std::string file_uri(std::string_view path);

// The bytes a percent-encoded text stands for: "%" and two hex digits is one
// byte, anything else (a "%" without them too) stays as it is.
std::string percent_decode(std::string_view text);

// The paths one a line, without a final line feed. A path goes as it is
// when it is valid UTF-8 without a control character (C0, DEL or C1), and
// as its file URI otherwise.
std::string file_list_text(std::span<const std::string> paths);

}  // namespace kelo::core
