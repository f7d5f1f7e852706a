#pragma once
// A modal GTK error dialog without owner window, when GTK runs on a display;
// returns when the user closes it.

#include <string_view>

namespace kelo::platform::linux_desktop {

void show_error_dialog(std::string_view caption, std::string_view message);

}  // namespace kelo::platform::linux_desktop
