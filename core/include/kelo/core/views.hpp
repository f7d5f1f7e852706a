#pragma once
// Clip views: one clip as the popup page receives it. A secret's text never
// leaves the core in a view; its title and preview are a mask.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelo/core/model.hpp"
#include "kelo/core/secret_kind.hpp"

namespace kelo::core {

enum class TextKind : std::uint8_t { Text, Link, Email, Color, Json };

enum class ViewKind : std::uint8_t { Text, Link, Email, Color, Json, Secret, Image, Files };

std::string_view text_kind_name(TextKind kind);
std::string_view view_kind_name(ViewKind kind);

struct ClipViewImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes = 0;
  std::string key;  // short_hash_id of the picture's hash

  bool operator==(const ClipViewImage&) const = default;
};

// Members in the order of the JSON form.
struct ClipView {
  std::int64_t id = 0;
  std::string title;
  std::string preview;
  ViewKind kind = ViewKind::Text;
  std::optional<SecretKind> secret;
  std::optional<std::string> source_app;
  std::optional<std::string> source_bundle;
  std::int64_t created_at = 0;
  std::int64_t used_at = 0;
  bool pinned = false;
  std::optional<std::int64_t> collection;
  std::optional<std::int64_t> expires_at;
  bool burn_after_paste = false;
  std::uint64_t chars = 0;
  std::uint64_t lines = 1;
  std::optional<ClipViewImage> image;
  std::vector<std::string> files;
  bool formatted = false;

  bool operator==(const ClipView&) const = default;
};

inline constexpr std::size_t kTitleChars = 200;
inline constexpr std::size_t kPreviewChars = 4000;

// What a view counts and classifies in a clip's whole text.
struct TextFacts {
  TextKind kind = TextKind::Text;
  std::uint64_t chars = 0;
  std::uint64_t lines = 1;

  bool operator==(const TextFacts&) const = default;
};

TextFacts text_facts(std::string_view text);

ClipView build_clip_view(const Clip& clip);
// The same with the facts of clip.text already known.
ClipView build_clip_view(const Clip& clip, const TextFacts& facts);

// The facts of long texts, kept per clip so that listing a long JSON text
// again does not parse it again. An entry serves only the very text it was
// worked out from (same buffer, length and sampled bytes).
class TextFactsCache {
 public:
  // Texts shorter than this are cheap to read again and are not kept.
  static constexpr std::size_t kMinBytes = 16 * 1024;

  TextFacts of(const Clip& clip);
  // The facts when they are cheap or kept, without working out a long text.
  std::optional<TextFacts> known(const Clip& clip) const;
  // Keeps the facts worked out from the clip's text as it is now.
  void keep(const Clip& clip, const TextFacts& facts);
  void forget(std::int64_t id) { entries_.erase(id); }
  // Bytes the cache holds: its entries and buckets.
  std::size_t bytes() const;

 private:
  struct Entry {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t sample = 0;
    TextFacts facts;
  };
  std::unordered_map<std::int64_t, Entry> entries_;
};

TextKind classify_text(std::string_view text);
// The first of classify_text's tests: an http(s) address without white space.
bool is_link_text(std::string_view text);

// The text itself when it has at most n characters, else its first n
// characters followed by "…".
std::string cut_chars(std::string_view text, std::size_t n);

std::string mask_secret(std::string_view text, SecretKind kind);

// The compact JSON object of a view, members in declaration order, absent
// values null, appended to `out`; invalid UTF-8 is written as U+FFFD.
void append_clip_view_json(std::string& out, const ClipView& view);
// Compact JSON array of views, written into one buffer.
std::string clip_views_json(std::span<const ClipView> views);

// How much of the previews a list answer carries: the first `full_rows` views
// whole; every later one with its preview cut to `short_chars` characters
// and "…", marked `"preview_cut":true` (the last member) when that cut it.
struct PreviewLimit {
  std::size_t full_rows = 0;
  std::size_t short_chars = 0;
};
std::string clip_views_json(std::span<const ClipView> views, const PreviewLimit& limit);

}  // namespace kelo::core
