#pragma once
// Paste-risk rating: how dangerous a text is to paste into a place that runs
// commands. Pure; callable from any thread; cost is bounded by rating at most
// the first 64 KiB of a text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelo/core/settings.hpp"

namespace kelo::core {

// A lower value is more severe.
enum class RiskCategory : std::uint8_t {
  Wipe = 0,
  Protections = 1,
  Download = 2,
  SystemTool = 3,
  Network = 4,
  Disguised = 5,
  Tracks = 6,
  Lure = 7,
  Lines = 8,
  Long = 9,
};

// "wipe", "protections", "download", "system_tool", "network", "disguised",
// "tracks", "lure", "lines", "long".
std::string_view risk_category_name(RiskCategory category);
std::optional<RiskCategory> risk_category_from_name(std::string_view name);

// The rating as one 32-bit word, from the lowest byte up: watched source
// (0/1), warn (0/1), hidden characters (0/1), category (255 = none).
struct PasteRisk {
  std::uint32_t word = kUnrated;

  // What a caller stores for a text it did not rate.
  static constexpr std::uint32_t kUnrated = 0xFF000000;

  static PasteRisk make(bool watched, bool hidden, std::optional<RiskCategory> category);

  bool watched() const { return (word & 0xFF) != 0; }
  bool warn() const { return ((word >> 8) & 0xFF) != 0; }
  bool hidden() const { return ((word >> 16) & 0xFF) != 0; }
  std::optional<RiskCategory> category() const;

  bool operator==(const PasteRisk&) const = default;
};

// Texts from this id are rated like those of a watched source (bytes 1 and 3)
// without being one (byte 0).
inline constexpr std::string_view kUniversalClipboardId = "com.apple.universal-clipboard";

// At most this many leading bytes of a text are rated.
inline constexpr std::size_t kRatedBytes = 65536;

PasteRisk assess_paste(std::string_view text, std::optional<std::string_view> source_id,
                       const SourceChoices& choices);

// A copied file list, rated by its text form (`file_list_text`, what a
// terminal pastes) like a text from a watched source (bytes 1 and 3)
// whichever application copied it: file names are chosen by others (an
// archive, a download, a shared folder). Byte 0 is its source's.
PasteRisk assess_file_list(std::span<const std::string> paths, std::optional<std::string_view> source_id,
                           const SourceChoices& choices);

// A copy as a paste brings it, for its rating. A file list pastes as its
// text form only where its owner offers a text too (a terminal pastes only
// a text); without one it brings nothing.
struct CopyToRate {
  std::string_view text{};
  std::span<const std::string> files{};  // not empty: the copy is this file list
  bool text_offered = false;             // the owner offers a text
  bool text_too_long = false;            // a text longer than was read, rated by its length alone
  bool concealed = false;                // the owner asked monitors to ignore it: left unrated
};

// The rating of a copy wherever it is read (recorded, or read for a paste):
// a text by `assess_paste`, a file list by `assess_file_list`.
PasteRisk assess_copy(const CopyToRate& copy, std::optional<std::string_view> source_id,
                      const SourceChoices& choices);

// Compiles the rating's patterns now (they are otherwise compiled by the
// first rating that needs them); a rating meanwhile waits for them.
void prepare_paste_risk_patterns();

// Compiles the patterns and rates texts of the kinds people paste, so the
// patterns' match caches hold the states ordinary texts reach: the first
// ratings of the run then cost what later ones do. For a worker at start.
void warm_paste_risk();

// The category of a command text: the more severe of the text as it stands
// and of its normalised form (quoted pieces joined with + run together,
// backticks between letters or digits removed).
std::optional<RiskCategory> classify_command(std::string_view text);
std::optional<RiskCategory> classify_command_form(std::string_view form);

// Whether the character is one of the invisible or format characters that
// can hide content in a pasted text.
bool is_hidden_char(char32_t c);

}  // namespace kelo::core
