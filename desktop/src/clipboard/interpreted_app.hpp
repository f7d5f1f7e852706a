#pragma once
// Programs run by an interpreter are known by their own name, not the
// interpreter's: Terminator is python3.11 to the system, a Java program is
// java. The name is the script the interpreter runs, as its command line
// gives it, or the window's class where that says more (inline code, a
// script called "main"). A process writes its own command line, so what is
// read there only names the application: a short lower-case word, never a
// path to open or run.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelo::desktop {

inline constexpr std::size_t kMaxAppIdBytes = 64;

// Whether a lower-case image name is an interpreter's: "python3.11",
// "perl", "java", "node", "sh", "bash", ... (Linux names).
bool is_interpreter(std::string_view image_name);

// The text as an app id: ASCII lower-cased; only letters, digits, ".", "_",
// "+" and "-", the first a letter or digit, at most kMaxAppIdBytes; none
// otherwise.
std::optional<std::string> clean_app_id(std::string_view text);

// The real file an absolute script path stands for (its links followed);
// none where none is found.
using RealFile = std::function<std::optional<std::string>(std::string_view)>;

// The app id of the program that the interpreter `image_name` runs with
// these arguments (its own name first): the script's name without its
// ending (for an absolute path, the name of its real file where `real_file`
// finds one: a script run through a link is the program the link stands
// for), or the window's class (asked only when needed) when no script is
// named or its name is a generic one. None when the image is no
// interpreter's or neither gives a usable id.
std::optional<std::string> interpreted_app_id(std::string_view image_name, std::span<const std::string> arguments,
                                              const std::function<std::string()>& window_class,
                                              const RealFile& real_file = {});

}  // namespace kelo::desktop
