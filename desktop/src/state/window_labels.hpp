#pragma once
// The labels of the program's page windows. The shell names its windows by
// them and the access table decides by them which window may call what.

#include <array>
#include <string_view>

namespace kelo::desktop {

inline constexpr std::string_view kPopupLabel = "popup";
inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kGuardLabel = "guard";
inline constexpr std::string_view kViewerLabel = "viewer";
// In the order access lists name them.
inline constexpr std::array<std::string_view, 4> kWindowLabels{kPopupLabel, kSettingsLabel, kGuardLabel,
                                                               kViewerLabel};

}  // namespace kelo::desktop
