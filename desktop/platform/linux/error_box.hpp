#pragma once
// A modal error message without owner window: always one line on standard
// error, and a GTK message dialog when GTK runs on a display.

#include <string_view>

namespace kelo::platform::linux_desktop {

void show_error_dialog(std::string_view caption, std::string_view message);

}  // namespace kelo::platform::linux_desktop
