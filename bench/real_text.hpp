#pragma once
// Clips of real text found on this machine, as a person copies them: pieces
// of manual pages in English and in the other languages installed (German,
// French, Japanese, Russian, Chinese, ...), of the documents in
// /usr/share/doc, of the headers in /usr/include, and the web addresses and
// shell lines those texts hold. The selection is fixed (sorted file lists, a
// seeded generator) and kept in build/bench-cache after the first run, so
// later runs read the same clips in a fraction of the time.

#include <unistd.h>
#include <utf8proc.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelo/core/text.hpp"

namespace kelo::bench {

namespace real_text_detail {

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
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// A whole file, inflated when it ends in ".gz"; empty when it cannot be read.
inline std::string read_file(const fs::path& path) {
  std::string out;
  if (path.extension() == ".gz") {
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return out;
    char buffer[1 << 16];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    gzclose(in);
    return got < 0 ? std::string() : out;
  }
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out;
}

// Regular files under `root` (no links), sorted, whose name passes `keep`.
template <class Keep>
std::vector<fs::path> files_under(const fs::path& root, Keep keep) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (keep(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every `step`-th path, from a fixed start.
inline std::vector<fs::path> every(std::vector<fs::path> paths, std::size_t step) {
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < paths.size(); i += step) out.push_back(std::move(paths[i]));
  return out;
}

// The text of a roff escape sequence starting after the backslash at s[i];
// i moves past it.
inline std::string roff_escape(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return "";
  const char c = s[i++];
  const auto named = [&](std::size_t n) {
    std::string name(s.substr(i, n));
    i = std::min(s.size(), i + n);
    return name;
  };
  const auto bracketed = [&] {
    const std::size_t close = s.find(']', i);
    std::string name(s.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1));
    i = close == std::string_view::npos ? s.size() : close + 1;
    return name;
  };
  const auto glyph = [](std::string_view name) -> std::string {
    if (name == "em") return "\u2014";
    if (name == "en") return "\u2013";
    if (name == "aq") return "'";
    if (name == "dq") return "\"";
    if (name == "lq" || name == "rq") return "\"";
    if (name == "oq" || name == "cq") return "'";
    if (name == "co") return "\u00a9";
    if (name == "bu") return "\u2022";
    if (name == "hy" || name == "mi") return "-";
    if (name == "ti") return "~";
    if (name == "ha") return "^";
    if (name == "rs") return "\\";
    if (name == "Fo") return "\u00ab";
    if (name == "Fc") return "\u00bb";
    if (name == "ss") return "\u00df";
    if (name == "ae") return "\u00e6";
    if (name.size() == 5 && name[0] == 'u') {  // \[uXXXX]
      std::string out;
      core::append_utf8(out, static_cast<char32_t>(std::stoul(std::string(name.substr(1)), nullptr, 16)));
      return out;
    }
    // An accent and a letter, composed: \('e is "é".
    static constexpr std::string_view kMarks = "'`^:,~";
    static constexpr char32_t kCombining[] = {0x301, 0x300, 0x302, 0x308, 0x327, 0x303};
    if (name.size() == 2 && kMarks.find(name[0]) != std::string_view::npos && std::isalpha(static_cast<unsigned char>(name[1]))) {
      std::string out(1, name[1]);
      core::append_utf8(out, kCombining[kMarks.find(name[0])]);
      auto* composed = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(out.c_str()));
      if (composed == nullptr) return out;
      out = reinterpret_cast<const char*>(composed);
      std::free(composed);
      return out;
    }
    return "";
  };
  switch (c) {
    case 'f':  // font
    case 'F':
      if (i < s.size() && s[i] == '(') (void)named(3);
      else if (i < s.size() && s[i] == '[') (void)bracketed();
      else (void)named(1);
      return "";
    case '(': return glyph(named(2));
    case '[': --i; return glyph(bracketed());
    case '*':  // strings
    case 'n':  // registers
      if (i < s.size() && s[i] == '(') (void)named(3);
      else if (i < s.size() && s[i] == '[') (void)bracketed();
      else (void)named(1);
      return "";
    case 's':  // size
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      return "";
    case 'e': return "\\";
    case '-': return "-";
    case '~':
    case ' ':
    case '0': return " ";
    case '&':
    case '|':
    case '^':
    case 'c':
    case ')':
    case '/':
    case ',':
    case ':': return "";
    case '"': i = s.size(); return "";  // a comment to the end of the line
    default: return std::string(1, c);
  }
}

inline std::string roff_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\\') {
      ++i;
      out += roff_escape(line, i);
    } else {
      out += line[i++];
    }
  }
  return out;
}

// The words of a macro line's arguments, quotes taken off.
inline std::string macro_arguments(std::string_view args) {
  std::string out;
  bool quoted = false;
  for (const char c : args) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    out += c;
  }
  return roff_line(out);
}

// A manual page's source as the reader sees it: text lines and the text of
// headings and font macros; example blocks (.nf/.EX) are kept line by line
// and their lines reported to `example`.
template <class Example>
std::string manual_text(std::string_view source, Example&& example) {
  static const std::set<std::string, std::less<>> kTextMacros = {
      "SH", "SS", "B",  "I",  "BR", "BI", "IR", "RB", "RI", "IB", "SM", "SB", "IP", "TQ", "Nm", "Nd", "Fl",
      "Ar", "Op", "Pa", "Dq", "Ql", "Sy", "Em", "Xr", "It", "Cm", "Ev", "Va", "Fn", "Ft", "Li", "Dl", "Sh", "Ss"};
  std::string out;
  bool example_block = false;
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view line = source.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with(".\\\"") || line.starts_with("'\\\"") || line.starts_with("\\\"")) continue;
    if (line.starts_with('.') || line.starts_with('\'')) {
      std::size_t name_end = 1;
      while (name_end < line.size() && line[name_end] != ' ' && line[name_end] != '\t') ++name_end;
      const std::string_view name = line.substr(1, name_end - 1);
      if (name == "nf" || name == "EX") example_block = true;
      if (name == "fi" || name == "EE") example_block = false;
      if (name == "SH" || name == "Sh" || name == "PP" || name == "P" || name == "LP" || name == "Pp") out += '\n';
      if (!kTextMacros.contains(name) || name_end >= line.size()) continue;
      std::string text = macro_arguments(line.substr(name_end + 1));
      if (name == "SH" || name == "Sh") {
        out += text;
        out += '\n';
      } else {
        out += text;
        out += example_block ? '\n' : ' ';
      }
      continue;
    }
    std::string text = roff_line(line);
    if (example_block) example(text);
    out += text;
    out += '\n';
  }
  return out;
}

constexpr std::string_view kUrlStops = " \t\r\n<>\"'`()[]{}|\\^";

// Web addresses in a text, with the punctuation that ends a sentence taken off.
template <class Found>
void find_urls(std::string_view text, Found&& found) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    std::size_t begin = at;
    while (begin > 0 && std::isalpha(static_cast<unsigned char>(text[begin - 1]))) --begin;
    const std::string_view scheme = text.substr(begin, at - begin);
    if (scheme != "http" && scheme != "https" && scheme != "ftp") continue;
    std::size_t end = at + 3;
    while (end < text.size() && kUrlStops.find(text[end]) == std::string_view::npos &&
           static_cast<unsigned char>(text[end]) >= 0x21)
      ++end;
    while (end > at + 3 && std::string_view(".,;:!?").find(text[end - 1]) != std::string_view::npos) --end;
    if (end - at > 6) found(text.substr(begin, end - begin));
  }
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A pool of source text and where its documents start.
struct Pool {
  std::string text;
  void add(std::string_view document) {
    if (document.empty() || !core::is_valid_utf8(document)) return;
    text += document;
    if (!text.ends_with('\n')) text += '\n';
    text += '\n';
  }
};

// Where a text may be cut: on a character boundary, after white space when
// there is some close by.
inline std::size_t cut_point(std::string_view s, std::size_t at) {
  at = std::min(at, s.size());
  for (std::size_t k = at; k < s.size() && k < at + 40; ++k) {
    if (s[k] == ' ' || s[k] == '\n') return k;
  }
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// A piece of about `bytes` bytes from a line start of the pool.
inline std::string piece(const Pool& pool, Random& random, std::size_t bytes) {
  const std::string_view all = pool.text;
  std::size_t start = random.below(all.size());
  const std::size_t line = all.find('\n', start);
  start = line == std::string_view::npos ? 0 : line + 1;
  while (start < all.size() && all[start] == '\n') ++start;
  if (start >= all.size()) start = 0;
  const std::string_view rest = all.substr(start);
  std::string_view cut = rest.substr(0, cut_point(rest, bytes));
  // Within one document: a blank line pair ends it.
  if (const std::size_t gap = cut.find("\n\n\n"); gap != std::string_view::npos) cut = cut.substr(0, gap + 1);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.remove_suffix(1);
  return std::string(cut);
}

struct Sources {
  Pool english;                      // manual pages and documents
  std::vector<Pool> languages;       // manual pages in other languages, one pool each
  Pool code;                         // headers
  std::vector<std::string> urls;     // distinct, in the order found
  std::vector<std::string> shell;    // distinct example lines that start with a program
};

inline Sources gather_sources() {
  Sources sources;
  std::unordered_set<std::string> programs;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) programs.insert(entry.path().filename().string());
  }
  std::unordered_set<std::string> seen_urls, seen_shell;
  const auto url = [&](std::string_view found) {
    std::string u(found);
    if (seen_urls.insert(u).second) sources.urls.push_back(std::move(u));
  };
  const auto example = [&](std::string_view line) {
    line = trim(line);
    if (line.starts_with("$ ") || line.starts_with("# ") || line.starts_with("% ")) line = trim(line.substr(2));
    const std::size_t space = line.find(' ');
    if (line.size() < 8 || line.size() > 240 || space == std::string_view::npos) return;
    if (!programs.contains(std::string(line.substr(0, space)))) return;
    std::string l(line);
    if (seen_shell.insert(l).second) sources.shell.push_back(std::move(l));
  };
  const auto manual = [&](Pool& pool, const fs::path& path) {
    const std::string text = manual_text(read_file(path), example);
    find_urls(text, url);
    pool.add(text);
  };

  const fs::path man = "/usr/share/man";
  for (const char* section : {"man1", "man2", "man3", "man4", "man5", "man7", "man8"}) {
    for (const auto& path : every(files_under(man / section, [](const fs::path&) { return true; }), 3)) {
      manual(sources.english, path);
    }
  }
  std::vector<fs::path> language_dirs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(man, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !name.starts_with("man")) language_dirs.push_back(entry.path());
  }
  std::sort(language_dirs.begin(), language_dirs.end());
  for (const fs::path& dir : language_dirs) {
    Pool pool;
    for (const auto& path : files_under(dir, [](const fs::path&) { return true; })) manual(pool, path);
    if (pool.text.size() >= 200'000) sources.languages.push_back(std::move(pool));
  }

  const auto is_document = [](const fs::path& path) {
    const std::string name = path.filename().string();
    const std::string ext = path.extension().string();
    return name.starts_with("README") || name.starts_with("NEWS") || name.starts_with("changelog") ||
           name == "copyright" || ext == ".txt" || ext == ".md" || ext == ".rst";
  };
  for (const auto& path : every(files_under("/usr/share/doc", is_document), 2)) {
    const std::string text = read_file(path);
    if (text.size() > 4'000'000 || !core::is_valid_utf8(text)) continue;
    find_urls(text, url);
    // Shell lines in documents: those written after a prompt.
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = trim(std::string_view(text).substr(pos, end - pos));
      if (line.starts_with("$ ")) example(line);
      pos = end + 1;
    }
    sources.english.add(text);
  }

  const auto is_header = [](const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".tcc" || (ext.empty() && path.string().find("/c++/") != std::string::npos);
  };
  for (const auto& path : every(files_under("/usr/include", is_header), 2)) {
    const std::string text = read_file(path);
    if (text.size() > 2'000'000) continue;
    find_urls(text, url);
    sources.code.add(text);
  }
  return sources;
}

// The length of a clip: exponential around the mean, 8 B to 16 KiB.
inline std::size_t clip_length(Random& random, double mean) {
  const double x = -mean * std::log(1.0 - random.unit());
  return std::clamp<std::size_t>(static_cast<std::size_t>(x), 8, 16384);
}

inline std::vector<std::string> make_clips(const Sources& sources, std::size_t count) {
  Random random(20240611);
  std::vector<std::string> clips;
  clips.reserve(count);
  std::unordered_set<std::string> seen;
  while (clips.size() < count) {
    const std::size_t kind = random.below(100);
    std::string text;
    if (kind < 30) {
      text = piece(sources.english, random, clip_length(random, 620));
    } else if (kind < 50 && !sources.languages.empty()) {
      text = piece(sources.languages[random.below(sources.languages.size())], random, clip_length(random, 620));
    } else if (kind < 75) {
      text = piece(sources.code, random, clip_length(random, 770));
    } else if (kind < 88 && !sources.urls.empty()) {
      // Mostly one address; now and then a list of them.
      const std::size_t n = random.chance(0.85) ? 1 : 2 + random.below(8);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += '\n';
        text += sources.urls[random.below(sources.urls.size())];
      }
    } else if (!sources.shell.empty()) {
      const std::size_t n = random.chance(0.8) ? 1 : 2 + random.below(4);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += '\n';
        text += sources.shell[random.below(sources.shell.size())];
      }
    }
    if (core::trim_white_space(text).empty() || !seen.insert(text).second) continue;
    clips.push_back(std::move(text));
  }
  return clips;
}

inline fs::path cache_folder() {
  if (const char* dir = std::getenv("KELO_BENCH_CACHE")) return dir;
  // build/<preset>/bench/<program> -> build/bench-cache
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::temp_directory_path() / "kelo-bench-cache";
  return self.parent_path().parent_path().parent_path() / "bench-cache";
}

inline bool read_cache(const fs::path& path, std::size_t count, std::vector<std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  while (out.size() < count) {
    std::uint32_t size = 0;
    if (!in.read(reinterpret_cast<char*>(&size), sizeof size)) break;
    std::string text(size, '\0');
    if (!in.read(text.data(), size)) return false;
    out.push_back(std::move(text));
  }
  return out.size() == count;
}

inline void write_cache(const fs::path& path, const std::vector<std::string>& clips) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    for (const std::string& text : clips) {
      const auto size = static_cast<std::uint32_t>(text.size());
      out.write(reinterpret_cast<const char*>(&size), sizeof size);
      out.write(text.data(), size);
    }
  }
  fs::rename(temporary, path, ec);
}

}  // namespace real_text_detail

// `count` clips of real text (at most 100 000 are kept in the cache; fewer
// are its first ones). The same clips on every run on this machine.
inline const std::vector<std::string>& real_text_clips(std::size_t count = 100'000) {
  static std::vector<std::string> clips;
  constexpr std::size_t kCached = 100'000;
  if (clips.size() < count) {
    namespace d = real_text_detail;
    const auto path = d::cache_folder() / "real-text-v1.bin";
    const std::size_t wanted = std::max(count, kCached);
    if (!d::read_cache(path, wanted, clips)) {
      std::fprintf(stderr, "bench: gathering real text for %zu clips (kept in %s)\n", wanted, path.c_str());
      clips = d::make_clips(d::gather_sources(), wanted);
      d::write_cache(path, clips);
    }
  }
  static std::vector<std::string> first;
  if (count == clips.size()) return clips;
  first.assign(clips.begin(), clips.begin() + static_cast<std::ptrdiff_t>(count));
  return first;
}

}  // namespace kelo::bench
