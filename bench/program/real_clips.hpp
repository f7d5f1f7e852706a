#pragma once
// Clips of real text from this machine, as a person copies them: lines,
// paragraphs and longer pieces of the manual pages (every installed
// language), of the documents in /usr/share/doc and of the headers in
// /usr/include, and the web addresses they hold. The selection is fixed:
// sorted file lists and a seeded generator, so every run reads the same
// clips from the same machine.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelo/core/text.hpp"

namespace kelo::bench::program {

namespace fs = std::filesystem;

// splitmix64: the same numbers with every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// A whole file, inflated when it ends in ".gz"; at most 1 MiB.
inline std::string read_text_file(const fs::path& path) {
  constexpr std::size_t kMax = 1 << 20;
  std::string out;
  if (path.extension() == ".gz") {
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return out;
    char buffer[1 << 16];
    int got = 0;
    while (out.size() < kMax && (got = gzread(in, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    gzclose(in);
  } else {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (out.size() > kMax) out.resize(kMax);
  // Binary files are no text a person copies.
  if (out.find('\0') != std::string::npos) return {};
  return core::to_valid_utf8(out);
}

// Regular files under `root` (no links), sorted, whose path passes `keep`.
template <class Keep>
std::vector<fs::path> files_under(const fs::path& root, Keep keep) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (keep(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The text of a manual page's roff source: requests dropped, the words of
// macros kept, escapes resolved roughly. A reader's text, not a typeset one.
inline std::string roff_to_text(std::string_view roff) {
  static const std::unordered_set<std::string_view> kBreaks = {"PP", "LP", "P", "sp", "br", "TP", "IP", "Pp", "Sh", "Ss"};
  static const std::unordered_set<std::string_view> kDropped = {
      "TH", "de", "if", "ie", "el", "nr", "ds", "ft", "in", "ti", "ta", "so", "ne", "na", "nh", "ad", "hy",
      "ll", "ps", "vs", "RS", "RE", "ig", "tr", "fi", "nf", "EX", "EE", "Dd", "Dt", "Os", "Bl", "El", "Bd", "Ed"};
  std::string out;
  std::size_t start = 0;
  while (start < roff.size()) {
    std::size_t end = roff.find('\n', start);
    if (end == std::string_view::npos) end = roff.size();
    std::string_view line = roff.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(".\\\"") || line.starts_with("'\\\"")) continue;
    if (line.starts_with('.') || line.starts_with('\'')) {
      line.remove_prefix(1);
      const std::size_t space = line.find_first_of(" \t");
      const std::string_view name = line.substr(0, space);
      if (kBreaks.contains(name)) out += "\n\n";
      if (kDropped.contains(name) || space == std::string_view::npos) continue;
      line.remove_prefix(space + 1);
      if (name == "SH" || name == "SS" || name == "Sh" || name == "Ss") out += "\n\n";
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') continue;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= line.size()) break;
      switch (line[i]) {
        case '"': i = line.size(); break;  // a comment to the end of the line
        case 'f': i += (i + 1 < line.size() && line[i + 1] == '(') ? 3 : 1; break;
        case '(': i += 2; break;
        case '[':
        case '*': {
          const std::size_t close = line.find(']', i);
          if (line[i] == '[' || (i + 1 < line.size() && line[i + 1] == '[')) i = close == std::string_view::npos ? line.size() : close;
          else i += (i + 1 < line.size() && line[i + 1] == '(') ? 3 : 1;
          break;
        }
        case '-': out += '-'; break;
        case 'e':
        case '\\': out += '\\'; break;
        case ' ': out += ' '; break;
        case '&': case ':': case '/': case ',': case '|': case '^': case 'c': case '%': break;
        default: out += line[i];
      }
    }
    out += '\n';
  }
  return out;
}

// At most `size` bytes of a text, never inside a character.
inline std::string cut_utf8(std::string text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

// Paragraphs: runs of lines between blank lines, trimmed.
inline std::vector<std::string> paragraphs(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (core::trim_white_space(line).empty()) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.append(line).push_back('\n');
  }
  if (!current.empty()) out.push_back(std::move(current));
  for (std::string& p : out) p = std::string(core::trim_white_space_end(p));
  return out;
}

// The web addresses a text holds.
inline std::vector<std::string> addresses(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("http"); at != std::string_view::npos; at = text.find("http", at + 4)) {
    const std::string_view rest = text.substr(at);
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) continue;
    const std::size_t end = rest.find_first_of(" \t\n<>\"')]");
    std::string_view address = rest.substr(0, end);
    while (!address.empty() && (address.back() == '.' || address.back() == ',')) address.remove_suffix(1);
    if (address.size() > 12) out.emplace_back(address);
  }
  return out;
}

// Up to `count` distinct clips, newest first.
inline std::vector<std::string> real_clips(std::size_t count, std::uint64_t seed = 36) {
  std::vector<std::string> clips;
  if (count == 0) return clips;
  const auto ends_with = [](const fs::path& p, std::string_view suffix) { return p.native().ends_with(suffix); };
  // Four streams, read in turn: manual pages, other languages' manual
  // pages, documents, headers.
  std::vector<std::vector<fs::path>> streams(4);
  for (const fs::path& p : files_under("/usr/share/man", [&](const fs::path& q) { return ends_with(q, ".gz"); })) {
    const bool english = p.parent_path().parent_path() == "/usr/share/man";
    streams[english ? 0 : 1].push_back(p);
  }
  streams[2] = files_under("/usr/share/doc", [&](const fs::path& q) {
    const std::string name = q.filename().string();
    return name.starts_with("README") || name.starts_with("NEWS") || name.starts_with("changelog") ||
           name == "copyright" || ends_with(q, ".txt") || ends_with(q, ".md");
  });
  streams[3] = files_under("/usr/include", [&](const fs::path& q) { return ends_with(q, ".h") || ends_with(q, ".hpp"); });
  Random random(seed);
  // A spread over each stream: files in a fixed shuffled order.
  for (auto& stream : streams) {
    for (std::size_t i = stream.size(); i > 1; --i) std::swap(stream[i - 1], stream[random.below(i)]);
  }
  std::unordered_set<std::string> seen;
  std::vector<std::size_t> next(streams.size(), 0);
  const auto add = [&](std::string text) {
    text = std::string(core::trim_white_space(text));
    if (text.size() < 2 || clips.size() >= count) return;
    if (seen.insert(text).second) clips.push_back(std::move(text));
  };
  for (bool more = true; more && clips.size() < count;) {
    more = false;
    for (std::size_t s = 0; s < streams.size() && clips.size() < count; ++s) {
      if (next[s] >= streams[s].size()) continue;
      more = true;
      const fs::path& path = streams[s][next[s]++];
      std::string text = read_text_file(path);
      if (s <= 1 && path.native().find("/man") != std::string::npos) text = roff_to_text(text);
      const std::vector<std::string> parts = paragraphs(text);
      if (parts.empty()) continue;
      // A few clips per file, each a shape a person copies.
      const std::size_t per_file = 4 + random.below(8);
      for (std::size_t k = 0; k < per_file; ++k) {
        const std::string& part = parts[random.below(parts.size())];
        const std::size_t shape = random.below(100);
        const std::size_t first = static_cast<std::size_t>(&part - parts.data());
        // Paragraphs from `first` on until about `size` bytes.
        const auto piece = [&](std::size_t size) {
          std::string joined = parts[first];
          for (std::size_t i = first + 1; i < parts.size() && joined.size() < size; ++i) joined += "\n\n" + parts[i];
          return cut_utf8(std::move(joined), std::max<std::size_t>(size, 64) * 2);
        };
        if (shape < 25) {  // a line
          std::vector<std::string_view> lines;
          for (std::size_t a = 0, b; a < part.size(); a = b + 1) {
            b = part.find('\n', a);
            if (b == std::string::npos) b = part.size();
            lines.push_back(std::string_view(part).substr(a, b - a));
          }
          add(std::string(lines[random.below(lines.size())]));
        } else if (shape < 80) {  // a paragraph or a few
          add(piece(random.below(800)));
        } else if (shape < 95) {  // a longer piece
          add(piece(800 + random.below(2400)));
        } else {  // an address
          std::vector<std::string> found = addresses(text);
          for (std::size_t i = 0; i < found.size() && i < 3; ++i) add(std::move(found[random.below(found.size())]));
        }
      }
    }
  }
  return clips;
}

}  // namespace kelo::bench::program
