#pragma once
// Parsing of shortcut texts such as "Control+Shift+KeyV" or "CmdOrCtrl+,":
// modifier names and one key code name joined by "+", compared without case.
// Shared by the backends, so every desktop agrees on which texts are the same
// shortcut.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

struct Accelerator {
  enum Modifier : std::uint8_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };
  std::uint8_t modifiers = 0;
  std::string code{};  // the key's code name as written in the canonical table, e.g. "KeyV", "Comma"

  // Equal accelerators have equal ids.
  std::uint64_t id() const {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the code
    for (char c : code) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return (h << 4) | modifiers;
  }
  bool operator==(const Accelerator&) const = default;
};

namespace detail {

inline bool equals_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Key names that are not a letter, digit or function key: alias, code.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kKeyNames{{
    {"Space", "Space"},         {"Enter", "Enter"},          {"Return", "Enter"},
    {"Tab", "Tab"},             {"Escape", "Escape"},        {"Esc", "Escape"},
    {"Backspace", "Backspace"}, {"Delete", "Delete"},        {"Insert", "Insert"},
    {"Home", "Home"},           {"End", "End"},              {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},   {"ArrowUp", "ArrowUp"},      {"Up", "ArrowUp"},
    {"ArrowDown", "ArrowDown"}, {"Down", "ArrowDown"},       {"ArrowLeft", "ArrowLeft"},
    {"Left", "ArrowLeft"},      {"ArrowRight", "ArrowRight"}, {"Right", "ArrowRight"},
    {"Comma", "Comma"},         {",", "Comma"},              {"Period", "Period"},
    {".", "Period"},            {"Slash", "Slash"},          {"/", "Slash"},
    {"Semicolon", "Semicolon"}, {";", "Semicolon"},          {"Quote", "Quote"},
    {"'", "Quote"},             {"BracketLeft", "BracketLeft"}, {"[", "BracketLeft"},
    {"BracketRight", "BracketRight"}, {"]", "BracketRight"}, {"Backslash", "Backslash"},
    {"\\", "Backslash"},        {"Backquote", "Backquote"},  {"`", "Backquote"},
    {"Minus", "Minus"},         {"-", "Minus"},              {"Equal", "Equal"},
    {"=", "Equal"},             {"PrintScreen", "PrintScreen"},
}};

inline std::optional<std::string> key_code(std::string_view name) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return std::string("Key") + upper(name[0]);
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return std::string("Digit") + name[0];
  if (name.size() == 4 && equals_no_case(name.substr(0, 3), "key") &&
      ((name[3] >= 'a' && name[3] <= 'z') || (name[3] >= 'A' && name[3] <= 'Z'))) {
    return std::string("Key") + upper(name[3]);
  }
  if (name.size() == 6 && equals_no_case(name.substr(0, 5), "digit") && name[5] >= '0' && name[5] <= '9') {
    return std::string("Digit") + name[5];
  }
  if ((name.size() == 2 || name.size() == 3) && (name[0] == 'F' || name[0] == 'f')) {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Appended rather than "F" + text: GCC 12 warns falsely (-Wrestrict) on that form.
    if (n >= 1 && n <= 24 && name[1] != '0') return std::string("F").append(std::to_string(n));
    return std::nullopt;
  }
  for (const auto& [alias, code] : kKeyNames) {
    if (equals_no_case(alias, name)) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace detail

// None when the text is empty, names an unknown part, or has no key or more than one.
inline std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out{};
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A trailing "+" after a separator is the key itself ("Ctrl++" is not supported).
    std::string_view part = detail::trim_spaces(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    using detail::equals_no_case;
    if (part.empty()) return std::nullopt;
    if (equals_no_case(part, "Shift")) {
      out.modifiers |= Accelerator::kShift;
    } else if (equals_no_case(part, "Control") || equals_no_case(part, "Ctrl") ||
               equals_no_case(part, "CmdOrCtrl") || equals_no_case(part, "CommandOrControl") ||
               equals_no_case(part, "CmdOrControl") || equals_no_case(part, "CommandOrCtrl")) {
      out.modifiers |= Accelerator::kControl;
    } else if (equals_no_case(part, "Alt") || equals_no_case(part, "Option")) {
      out.modifiers |= Accelerator::kAlt;
    } else if (equals_no_case(part, "Super") || equals_no_case(part, "Meta") ||
               equals_no_case(part, "Command") || equals_no_case(part, "Cmd")) {
      out.modifiers |= Accelerator::kSuper;
    } else {
      auto code = detail::key_code(part);
      if (!code || have_key) return std::nullopt;
      out.code = std::move(*code);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return out;
}

}  // namespace kelo::platform
