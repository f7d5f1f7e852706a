#pragma once
// Clipboard content as the simulated desktop holds it: the formats in the
// order they were put, each with its data.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelo/platform/clipboard.hpp"

namespace kelo::platform::sim {

class SimClip {
 public:
  // Text held as UTF-8; a NUL inside it ends the text readers see, as the
  // end of a Windows text block does.
  using Data = std::variant<std::string, std::vector<std::string>, Bytes>;
  struct Entry {
    ClipFormat format{};
    Data data{};
    bool operator==(const Entry&) const = default;
  };

  SimClip() = default;
  static SimClip of_text(std::string text) { return SimClip().text(std::move(text)); }
  static SimClip of_files(std::vector<std::string> paths) { return SimClip().files(std::move(paths)); }
  static SimClip of_png(Bytes png) { return SimClip().png(std::move(png)); }

  // Builders; a format given twice keeps the last data at its first place.
  SimClip& text(std::string text) { return set(ClipFormat::Text, std::move(text)); }
  SimClip& files(std::vector<std::string> paths) { return set(ClipFormat::Files, std::move(paths)); }
  SimClip& png(Bytes png) { return set(ClipFormat::Png, std::move(png)); }
  SimClip& bitmap(Bytes dib) { return set(ClipFormat::Bitmap, std::move(dib)); }
  SimClip& html(std::string html) { return set(ClipFormat::Html, to_bytes(html)); }
  SimClip& rtf(std::string rtf) { return set(ClipFormat::Rtf, to_bytes(rtf)); }
  // What password managers put beside a password.
  SimClip& concealed() { return set(ClipFormat::ExcludeFromMonitor, Bytes{0}); }
  SimClip& viewer_ignore() { return set(ClipFormat::ViewerIgnore, Bytes{}); }
  // "CanIncludeInClipboardHistory" / "CanUploadToCloudClipboard" as a 32-bit value.
  SimClip& history_allowed(std::uint32_t value) { return set(ClipFormat::HistoryAllowed, le32(value)); }
  SimClip& cloud_allowed(std::uint32_t value) { return set(ClipFormat::CloudAllowed, le32(value)); }
  SimClip& raw(ClipFormat format, Bytes data) { return set(format, std::move(data)); }
  SimClip& set(ClipFormat format, Data data) {
    for (auto& entry : entries_) {
      if (entry.format == format) {
        entry.data = std::move(data);
        return *this;
      }
    }
    entries_.push_back({format, std::move(data)});
    return *this;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<ClipFormat> formats() const {
    std::vector<ClipFormat> out{};
    for (const auto& entry : entries_) out.push_back(entry.format);
    return out;
  }
  bool has(ClipFormat format) const { return find(format) != nullptr; }
  bool empty() const { return entries_.empty(); }
  // The text as a reader sees it (cut at a NUL).
  std::optional<std::string> text() const {
    const Data* data = find(ClipFormat::Text);
    if (!data) return std::nullopt;
    const std::string& text = std::get<std::string>(*data);
    return text.substr(0, text.find('\0'));
  }
  std::optional<std::vector<std::string>> files() const {
    const Data* data = find(ClipFormat::Files);
    if (!data) return std::nullopt;
    return std::get<std::vector<std::string>>(*data);
  }
  std::optional<Bytes> bytes(ClipFormat format) const {
    const Data* data = find(format);
    if (!data || !std::holds_alternative<Bytes>(*data)) return std::nullopt;
    return std::get<Bytes>(*data);
  }
  std::optional<std::string> html() const { return as_string(ClipFormat::Html); }
  std::optional<std::string> rtf() const { return as_string(ClipFormat::Rtf); }
  // The three privacy marks of a private write are all present.
  bool marked_private() const {
    return has(ClipFormat::ExcludeFromMonitor) && has(ClipFormat::HistoryAllowed) && has(ClipFormat::CloudAllowed);
  }

  bool operator==(const SimClip&) const = default;

 private:
  static Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
  static Bytes le32(std::uint32_t v) {
    return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  }
  const Data* find(ClipFormat format) const {
    for (const auto& entry : entries_) {
      if (entry.format == format) return &entry.data;
    }
    return nullptr;
  }
  std::optional<std::string> as_string(ClipFormat format) const {
    auto b = bytes(format);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  }

  std::vector<Entry> entries_{};
};

}  // namespace kelo::platform::sim
