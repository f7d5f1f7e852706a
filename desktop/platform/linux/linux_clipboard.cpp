#include "linux_clipboard.hpp"

#include <algorithm>
#include <map>

#include "kelo/core/file_list_text.hpp"
#include "kelo/core/text.hpp"

namespace kelo::platform::linux_desktop {

namespace {

constexpr std::string_view kPasswordHint = "x-kde-passwordManagerHint";
// File lists as GNOME's file managers and MATE's caja offer them ("copy" or
// "cut", then the URIs); caja pastes only its own form.
constexpr std::string_view kGnomeFiles = "x-special/gnome-copied-files";
constexpr std::string_view kMateFiles = "x-special/mate-copied-files";
constexpr std::string_view kSecretMark = "secret";
constexpr std::size_t kBmpFileHeader = 14;
// Texts and file lists have no limit of their own (their length is judged
// later); this only keeps a hostile owner from exhausting memory.
constexpr std::size_t kTextCap = 256u << 20;

// Targets that carry a format, best first.
std::vector<std::string_view> targets_of(ClipFormat format) {
  switch (format) {
    // Plain "text/plain" last: some owners offer only that, mostly in UTF-8.
    case ClipFormat::Text: return {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
    case ClipFormat::Files: return {kGnomeFiles, kMateFiles, "text/uri-list"};
    case ClipFormat::Png: return {"image/png"};
    case ClipFormat::Bitmap: return {"image/bmp"};
    case ClipFormat::Html: return {"text/html"};
    case ClipFormat::Rtf: return {"text/rtf", "application/rtf"};
    case ClipFormat::ExcludeFromMonitor: return {kPasswordHint};
    default: return {};
  }
}

// The target a put of a byte format offers: none for a format X11 cannot
// carry, empty for one it has no need of (accepted, nothing offered).
std::optional<std::string_view> put_target(ClipFormat format) {
  switch (format) {
    case ClipFormat::Png: return "image/png";
    case ClipFormat::Html: return "text/html";
    case ClipFormat::Rtf: return "text/rtf";
    case ClipFormat::ExcludeFromMonitor: return kPasswordHint;
    // X11 has no clipboard history or cloud switches: nothing to carry.
    case ClipFormat::HistoryAllowed:
    case ClipFormat::CloudAllowed: return std::string_view{};
    default: return std::nullopt;
  }
}

std::string as_string(const x11::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

constexpr std::string_view kFileScheme = "file://";
// The first line of a file list that older file managers offer only as text.
constexpr std::string_view kFileListTextHeader = "x-special/nautilus-clipboard";

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view text) {
  // Some owners end the list with a NUL (as a C string); readers stop there.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_ascii_space(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // "copy"/"cut", a header line and remote addresses name no local file.
    if (!core::equals_ascii_ignore_case(line.substr(0, kFileScheme.size()), kFileScheme)) continue;
    line.remove_prefix(kFileScheme.size());
    // file://host/path: only the local host names a local file.
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view host = line.substr(0, slash);
    if (!host.empty() && !core::equals_ascii_ignore_case(host, "localhost")) continue;
    paths.push_back(core::percent_decode(line.substr(slash)));  // a file name is bytes, UTF-8 or not
  }
  return paths;
}

bool is_file_list_text(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  return trim_ascii_space(first) == kFileListTextHeader;
}

class LinuxClipboardSession final : public ClipboardSession {
 public:
  explicit LinuxClipboardSession(LinuxClipboard& owner) : owner_(owner), x11_(*owner.x11_) {}

  ~LinuxClipboardSession() override { close(); }

  bool has(ClipFormat format) override {
    if (format == ClipFormat::ExcludeFromMonitor) return concealed();
    return find_target(format).has_value();
  }

  std::vector<ClipFormat> formats() override {
    std::vector<ClipFormat> out;
    for (ClipFormat f : {ClipFormat::Text, ClipFormat::Files, ClipFormat::Png, ClipFormat::Bitmap, ClipFormat::Html,
                         ClipFormat::Rtf, ClipFormat::ExcludeFromMonitor}) {
      if (has(f)) out.push_back(f);
    }
    return out;
  }

  std::optional<std::string> text() override {
    bool too_long = false;
    return text_within(kTextCap, too_long);
  }

  std::optional<std::string> text_within(std::size_t max_bytes, bool& too_long) override {
    const auto target = find_target(ClipFormat::Text);
    if (!target) return std::nullopt;
    text_read_ = true;
    x11::ReadStatus status = x11::ReadStatus::Absent;
    auto bytes = read(*target, std::min(max_bytes, kTextCap), &status);
    if (status == x11::ReadStatus::TooLarge) too_long = true;
    if (!bytes) return std::nullopt;
    std::string raw = as_string(*bytes);
    if (const auto nul = raw.find('\0'); nul != std::string::npos) raw.resize(nul);
    if (is_file_list_text(raw)) {  // a file list, not a text the user copied
      text_files_ = parse_uri_list(raw);
      return std::nullopt;
    }
    if (*target == "STRING") {  // ISO 8859-1
      std::string utf8;
      for (const char c : raw) core::append_utf8(utf8, static_cast<unsigned char>(c));
      return utf8;
    }
    return core::to_valid_utf8(raw);
  }

  // Empty when the owner offered a list that names no local file.
  std::optional<std::vector<std::string>> files() override {
    if (const auto target = find_target(ClipFormat::Files)) {
      auto bytes = read(*target, kTextCap);
      if (!bytes) return std::nullopt;
      return parse_uri_list(as_string(*bytes));
    }
    // Older file managers offer the list only as a text under a header line.
    if (!text_read_) text();
    return text_files_;
  }

  std::optional<Bytes> bytes(ClipFormat format, std::size_t max_bytes) override {
    const auto target = find_target(format);
    if (!target) return std::nullopt;
    if (format == ClipFormat::Bitmap) {
      // X11 carries a whole BMP file; the program wants it without the file header.
      auto file = read(*target, max_bytes > SIZE_MAX - kBmpFileHeader ? max_bytes : max_bytes + kBmpFileHeader);
      if (!file || file->size() < kBmpFileHeader || (*file)[0] != 'B' || (*file)[1] != 'M') return std::nullopt;
      return Bytes(file->begin() + kBmpFileHeader, file->end());
    }
    return read(*target, max_bytes);
  }

  bool holder_silent() const override { return timed_out_; }

  bool empty() override {
    pending_.clear();
    emptied_ = true;
    held_seq_.reset();
    return true;
  }

  bool give_up(std::uint64_t seq) override {
    empty();
    held_seq_ = seq;
    return true;
  }

  bool put_text(std::string_view utf8) override {
    const x11::Bytes bytes(utf8.begin(), utf8.end());
    pending_.push_back({"UTF8_STRING", bytes});
    pending_.push_back({"text/plain;charset=utf-8", bytes});
    return true;
  }

  // As caja offers a list: the file forms, and its text form, which
  // terminals and text fields paste.
  bool put_files(const std::vector<std::string>& paths) override {
    std::string uris;
    std::string gnome = "copy";
    for (const auto& path : paths) {
      const std::string uri = core::file_uri(path);
      uris += uri + "\r\n";
      gnome += "\n" + uri;
    }
    pending_.push_back({"text/uri-list", x11::Bytes(uris.begin(), uris.end())});
    for (const std::string_view target : {kGnomeFiles, kMateFiles}) {
      pending_.push_back({std::string(target), x11::Bytes(gnome.begin(), gnome.end())});
    }
    return put_text(core::file_list_text(paths));
  }

  bool put_bytes(ClipFormat format, std::span<const std::uint8_t> data) override {
    const std::optional<std::string_view> target = put_target(format);
    if (!target) return false;
    if (target->empty()) return true;
    if (format == ClipFormat::ExcludeFromMonitor) {
      pending_.push_back({std::string(*target), {kSecretMark.begin(), kSecretMark.end()}});
    } else {
      pending_.push_back({std::string(*target), {data.begin(), data.end()}});
    }
    return true;
  }

  // What was put (or the emptying) is offered now: taking the selection is
  // the write, and the server may refuse it.
  bool close() override {
    if (closed_) return published_;
    closed_ = true;
    if (!pending_.empty()) {
      published_ = x11_.write(std::move(pending_)).has_value();
    } else if (emptied_) {
      published_ = (held_seq_ ? x11_.give_up(*held_seq_) : x11_.clear()).has_value();
    }
    owner_.session_open_ = false;
    return published_;
  }

 private:
  const std::vector<std::string>& targets() {
    if (!targets_) {
      if (timed_out_) return empty_targets_;
      x11::ReadStatus status = x11::ReadStatus::Ok;
      auto listed = x11_.targets(kRequestLimit, &status);
      if (!listed) {
        timed_out_ = status == x11::ReadStatus::TimedOut;
        targets_.emplace();
        return *targets_;
      }
      targets_ = std::move(*listed);
    }
    return *targets_;
  }

  std::optional<std::string> find_target(ClipFormat format) {
    const auto& offered = targets();
    for (std::string_view wanted : targets_of(format)) {
      if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return std::string(wanted);
    }
    return std::nullopt;
  }

  bool concealed() {
    if (!find_target(ClipFormat::ExcludeFromMonitor)) return false;
    auto mark = read(std::string(kPasswordHint), 64);
    return mark && as_string(*mark) == kSecretMark;
  }

  // One owner that does not answer costs one time limit per change, not one per format.
  std::optional<Bytes> read(const std::string& target, std::size_t cap, x11::ReadStatus* status = nullptr) {
    if (timed_out_) return std::nullopt;
    auto result = x11_.read(target, cap, kRequestLimit);
    if (status) *status = result.status;
    if (result.status == x11::ReadStatus::TimedOut) timed_out_ = true;
    if (result.status != x11::ReadStatus::Ok) return std::nullopt;
    return std::move(result.bytes);
  }


  LinuxClipboard& owner_;
  x11::X11Clipboard& x11_;
  std::optional<std::vector<std::string>> targets_;
  bool text_read_ = false;
  std::optional<std::vector<std::string>> text_files_;  // the file list the text turned out to be
  const std::vector<std::string> empty_targets_;
  std::vector<x11::SelectionItem> pending_;
  bool emptied_ = false;
  std::optional<std::uint64_t> held_seq_;  // the emptying gives up only the content this number counted
  bool timed_out_ = false;
  bool closed_ = false;
  bool published_ = true;
};

LinuxClipboard::LinuxClipboard(std::unique_ptr<x11::X11Clipboard> x11, std::unique_ptr<LinuxClipboard> primary)
    : x11_(std::move(x11)), primary_(std::move(primary)) {}

std::uint64_t LinuxClipboard::sequence_number() { return x11_->sequence(); }

std::optional<WindowId> LinuxClipboard::owner_window() {
  const unsigned long owner = x11_->owner_window();
  if (owner == 0) return std::nullopt;
  return WindowId{owner};
}

bool LinuxClipboard::takes(ClipFormat format) const {
  return format == ClipFormat::Text || format == ClipFormat::Files || put_target(format).has_value();
}

Result<std::unique_ptr<ClipboardSession>> LinuxClipboard::open() {
  bool expected = false;
  if (!session_open_.compare_exchange_strong(expected, true)) {
    return platform_error(ErrorKind::Busy, "the clipboard is open in another thread");
  }
  return std::make_unique<LinuxClipboardSession>(*this);
}

}  // namespace kelo::platform::linux_desktop
