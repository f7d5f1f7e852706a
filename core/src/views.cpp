#include "kelo/core/views.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "kelo/core/secrets.hpp"
#include "kelo/core/text.hpp"

namespace kelo::core {

namespace {

constexpr std::string_view kBullet = "\u2022";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kEightBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::size_t kJsonDepthLimit = 128;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_white_space(next_char(text, pos))) return true;
  }
  return false;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks one JSON value without building it; the parser itself keeps its
// nesting on a heap stack, so deep input cannot exhaust the call stack.
class JsonCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= kJsonDepthLimit; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= kJsonDepthLimit; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
};

bool is_json_value(std::string_view text) {
  JsonCheck check;
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return false;
  }
}

// The words of the text joined by single spaces, cut to `n` characters.
std::string words_title(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size() && chars <= n;) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
      if (++chars > n) break;
    }
    out.append(text.substr(start, pos - start));
    ++chars;
  }
  return cut_chars(out, n);
}

std::string_view file_name(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  if (rest.empty()) return path;
  const std::size_t slash = rest.find_last_of("/\\");
  return slash == std::string_view::npos ? rest : rest.substr(slash + 1);
}

std::uint64_t count_lines(std::string_view text) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  return std::max<std::uint64_t>(lines, 1);
}

std::string chars_to_utf8(const std::u32string& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) append_utf8(out, chars[i]);
  return out;
}

std::optional<ViewKind> fixed_kind(const Clip& clip) {
  if (clip.secret) return ViewKind::Secret;
  if (clip.image) return ViewKind::Image;
  if (!clip.files.empty()) return ViewKind::Files;
  return std::nullopt;
}

}  // namespace

std::string_view text_kind_name(TextKind kind) { return view_kind_name(static_cast<ViewKind>(kind)); }

std::string_view view_kind_name(ViewKind kind) {
  static constexpr std::array<std::string_view, 8> kNames{"text",   "link",   "email", "color",
                                                          "json",   "secret", "image", "files"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string cut_chars(std::string_view text, std::size_t n) {
  const std::size_t bytes = prefix_bytes(text, n);
  if (bytes == text.size()) return std::string(text);
  std::string out(text.substr(0, bytes));
  out += kEllipsis;
  return out;
}

bool is_link_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  return ((t.size() >= 7 && t.starts_with("http://")) || (t.size() > 7 && t.starts_with("https://"))) &&
         !has_white_space(t);
}

TextKind classify_text(std::string_view text) {
  if (is_link_text(text)) return TextKind::Link;
  const std::string_view t = trim_white_space(text);
  if (t.starts_with('#') && (t.size() == 4 || t.size() == 7 || t.size() == 9) &&
      std::all_of(t.begin() + 1, t.end(), is_hex_digit)) {
    return TextKind::Color;
  }
  if (const std::size_t at = t.find('@'); at != std::string_view::npos && at > 0) {
    const std::string_view domain = t.substr(at + 1);
    if (!domain.empty() && domain.find('.') != std::string_view::npos && !domain.starts_with('.') &&
        !t.ends_with('.') && !has_white_space(t)) {
      return TextKind::Email;
    }
  }
  if ((t.starts_with('{') || t.starts_with('[')) && is_json_value(t)) return TextKind::Json;
  return TextKind::Text;
}

std::string mask_secret(std::string_view text, SecretKind kind) {
  std::u32string chars;
  const std::string_view t = secret_part(text, kind);
  for (std::size_t pos = 0; pos < t.size();) chars.push_back(next_char(t, pos));
  const std::size_t n = chars.size();
  switch (kind) {
    case SecretKind::Concealed:
      return repeat(kBullet, 12);
    case SecretKind::StripeKey:
    case SecretKind::AwsAccessKey:
    case SecretKind::GithubToken:
    case SecretKind::OpenAiKey:
    case SecretKind::AnthropicKey:
    case SecretKind::SlackToken: {
      if (n < 16) return std::string(kEightBullets);
      std::size_t prefix = 4;
      for (std::size_t i = 0; i < 12; ++i) {
        if (chars[i] == U'_' || chars[i] == U'-') prefix = i + 1;
      }
      return chars_to_utf8(chars, 0, prefix) + std::string(kEightBullets) + chars_to_utf8(chars, n - 4, n);
    }
    case SecretKind::Jwt:
      // Every JWT begins with the Base64url form of {" and a lower-case letter.
      return "eyJ" + std::string(kEightBullets);
    case SecretKind::PrivateKey:
      return "-----BEGIN PRIVATE KEY----- " + std::string(kEightBullets);
    case SecretKind::CreditCard: {
      std::string digits;
      for (char c : t) {
        if (c >= '0' && c <= '9') digits += c;
      }
      if (digits.size() > 4) digits.erase(0, digits.size() - 4);
      return repeat("\u2022\u2022\u2022\u2022 ", 3) + digits;
    }
    case SecretKind::Iban:
      return chars_to_utf8(chars, 0, std::min<std::size_t>(n, 4)) + " " + std::string(kEightBullets) + " " +
             chars_to_utf8(chars, n - std::min<std::size_t>(n, 2), n);
  }
  return std::string(kEightBullets);
}

TextFacts text_facts(std::string_view text) { return {classify_text(text), count_chars(text), count_lines(text)}; }

ClipView build_clip_view(const Clip& clip) { return build_clip_view(clip, text_facts(clip.text)); }

namespace {

// The length and up to 64 bytes from each end of the text, mixed.
std::uint64_t sample_of(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 64);
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
  const auto mix = [&h](std::string_view part) {
    for (const char c : part) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  };
  mix(text.substr(0, n));
  mix(text.substr(text.size() - n));
  return h;
}

}  // namespace

std::size_t TextFactsCache::bytes() const {
  // A node: its link and value, with the allocator's header and rounding.
  constexpr std::size_t kNode = sizeof(void*) + sizeof(decltype(entries_)::value_type) + 16;
  return entries_.size() * kNode + entries_.bucket_count() * sizeof(void*);
}

std::optional<TextFacts> TextFactsCache::known(const Clip& clip) const {
  const std::string_view text = clip.text;
  if (text.size() < kMinBytes) return text_facts(text);
  const auto found = entries_.find(clip.id);
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  if (entry.data != text.data() || entry.size != text.size() || entry.sample != sample_of(text)) return std::nullopt;
  return entry.facts;
}

void TextFactsCache::keep(const Clip& clip, const TextFacts& facts) {
  const std::string_view text = clip.text;
  if (text.size() < kMinBytes) return;
  // Entries of clips long gone are dropped wholesale now and then.
  if (entries_.size() >= 4096 && !entries_.contains(clip.id)) entries_.clear();
  entries_[clip.id] = Entry{text.data(), text.size(), sample_of(text), facts};
}

TextFacts TextFactsCache::of(const Clip& clip) {
  if (const std::optional<TextFacts> facts = known(clip)) return *facts;
  const TextFacts facts = text_facts(clip.text);
  keep(clip, facts);
  return facts;
}

ClipView build_clip_view(const Clip& clip, const TextFacts& facts) {
  ClipView view;
  view.id = clip.id;
  const std::optional<ViewKind> fixed = fixed_kind(clip);
  if (clip.secret) {
    view.title = mask_secret(clip.text, *clip.secret);
    view.preview = view.title;
  } else if (clip.image) {
    // Title and preview stay empty.
  } else if (!clip.files.empty()) {
    std::string names;
    std::string paths;
    for (std::size_t i = 0; i < clip.files.size(); ++i) {
      if (i > 0) {
        names += ", ";
        paths += '\n';
      }
      names += file_name(clip.files[i]);
      paths += clip.files[i];
    }
    view.title = cut_chars(names, kTitleChars);
    view.preview = std::move(paths);
  } else {
    view.title = words_title(clip.text, kTitleChars);
    view.preview = cut_chars(clip.text, kPreviewChars);
  }
  view.kind = fixed ? *fixed : static_cast<ViewKind>(facts.kind);
  view.secret = clip.secret;
  view.source_app = clip.source_app;
  view.source_bundle = clip.source_bundle;
  view.created_at = clip.created_at;
  view.used_at = clip.used_at;
  view.pinned = clip.pinned;
  view.collection = clip.collection;
  view.expires_at = clip.expires_at;
  view.burn_after_paste = clip.burn_after_paste;
  view.chars = facts.chars;
  view.lines = facts.lines;
  if (clip.image) {
    view.image = ClipViewImage{clip.image->width, clip.image->height, clip.image->bytes, short_hash_id(clip.image->hash)};
  }
  view.files = clip.files;
  view.formatted = clip.formatted;
  return view;
}

namespace {

// A JSON string as nlohmann writes it without ASCII escaping: the quotation
// mark, the backslash and control characters escaped, the rest as it is.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return append_json_string(out, to_valid_utf8(text));
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

// Appends each piece: texts as they are, integers in decimal, booleans as
// JSON literals, an absent optional as null.
template <class... Pieces>
void append_raw(std::string& out, const Pieces&... pieces) {
  const auto one = [&out](const auto& piece) {
    using T = std::decay_t<decltype(piece)>;
    if constexpr (std::is_same_v<T, bool>) out += piece ? "true" : "false";
    else if constexpr (std::is_integral_v<T>) out += std::to_string(piece);
    else if constexpr (requires { piece.has_value(); }) out += piece ? std::to_string(*piece) : "null";
    else out += piece;
  };
  (one(pieces), ...);
}

// The view's JSON object with `preview` in place of the view's own, marked
// when that is a cut.
void append_view_json(std::string& out, const ClipView& view, std::string_view preview, bool cut) {
  append_raw(out, "{\"id\":", view.id, ",\"title\":");
  append_json_string(out, view.title);
  append_raw(out, ",\"preview\":");
  append_json_string(out, preview);
  append_raw(out, ",\"kind\":\"", view_kind_name(view.kind), "\",\"secret\":");
  if (view.secret) append_raw(out, "\"", secret_kind_name(*view.secret), "\"");
  else append_raw(out, "null");
  append_raw(out, ",\"source_app\":");
  append_optional_string(out, view.source_app);
  append_raw(out, ",\"source_bundle\":");
  append_optional_string(out, view.source_bundle);
  append_raw(out, ",\"created_at\":", view.created_at, ",\"used_at\":", view.used_at, ",\"pinned\":", view.pinned,
             ",\"collection\":", view.collection, ",\"expires_at\":", view.expires_at, ",\"burn_after_paste\":",
             view.burn_after_paste, ",\"chars\":", view.chars, ",\"lines\":", view.lines, ",\"image\":");
  if (view.image) {
    append_raw(out, "{\"width\":", view.image->width, ",\"height\":", view.image->height, ",\"bytes\":",
               view.image->bytes, ",\"key\":");
    append_json_string(out, view.image->key);
    append_raw(out, "}");
  } else {
    append_raw(out, "null");
  }
  append_raw(out, ",\"files\":[");
  for (std::size_t i = 0; i < view.files.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, view.files[i]);
  }
  append_raw(out, "],\"formatted\":", view.formatted, cut ? ",\"preview_cut\":true}" : "}");
}

}  // namespace

void append_clip_view_json(std::string& out, const ClipView& view) { append_view_json(out, view, view.preview, false); }

std::string clip_views_json(std::span<const ClipView> views) {
  return clip_views_json(views, PreviewLimit{views.size(), 0});
}

std::string clip_views_json(std::span<const ClipView> views, const PreviewLimit& limit) {
  std::size_t size = 2;
  for (const ClipView& view : views) size += view.title.size() + view.preview.size() + 400;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string_view preview = views[i].preview;
    const std::size_t kept = i < limit.full_rows ? preview.size() : prefix_bytes(preview, limit.short_chars);
    if (kept == preview.size()) {
      append_view_json(out, views[i], preview, false);
    } else {
      std::string cut(preview.substr(0, kept));
      cut += kEllipsis;
      append_view_json(out, views[i], cut, true);
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace kelo::core
