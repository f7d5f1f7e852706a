/*
 * Rates text about to be pasted for signs of a harmful shell or script command and packs the
 * result into a PasteRisk word. The pattern tables are compiled once into RiskPatterns;
 * classify_command_form takes the most severe matching command row, lets a weak word unlock the
 * second rows or an encoded blob, then falls back to disguise checks. classify_command runs it
 * again after removing quote-plus-quote joints and backticks inside words, keeping the severer
 * result. Categories compare by enum value, lower being more severe, with Wipe lowest and ending
 * the search early. assess cuts text to kRatedBytes, repairs invalid UTF-8, flags hidden
 * characters, and adds Lines or Long when no command category applies.
 */
#include "kelo/core/paste_risk.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelo/core/file_list_text.hpp"
#include "kelo/core/sources.hpp"
#include "kelo/core/text.hpp"
#include "pattern_set.hpp"

namespace kelo::core {

namespace {

using detail::PatternSet;
using Row = std::pair<RiskCategory, std::string_view>;

// Shell and script commands by what they do. Matched ignoring case.
constexpr std::array<Row, 83> kCommandRows{{
    // The target ends at white space, the end, `*` or a command separator.
    {RiskCategory::Wipe, R"re(\brm\s+(-{1,2}[\w-]+\s+)+(/|~/?|\*|\$home/?)(\s|$|[*;&|)]))re"},
    {RiskCategory::Wipe, R"re(\bdel(\.exe)?\s+(/\w\s+)*/[sq]\b)re"},
    {RiskCategory::Wipe, R"re(\b(rd|rmdir)\s+(/\w\s+)*/s\b)re"},
    {RiskCategory::Wipe, R"re(\bformat(\.com)?\s+[a-z]:)re"},
    {RiskCategory::Wipe, R"re(\bdiskutil\s+(erase\w*|zerodisk|secureerase|partitiondisk)\b)re"},
    {RiskCategory::Wipe, R"re(\bdd\b.*\bof=/dev/)re"},
    {RiskCategory::Wipe, R"re(\bmkfs(\.\w+)?\b)re"},
    {RiskCategory::Wipe, R"re(\bvssadmin(\.exe)?\s+delete\b)re"},
    {RiskCategory::Wipe, R"re(\bbcdedit\b)re"},
    {RiskCategory::Wipe, R"re(\bcipher(\.exe)?\s+/w\b)re"},
    {RiskCategory::Protections, R"re(\bxattr\b.*\bcom\.apple\.quarantine\b)re"},
    {RiskCategory::Protections, R"re(\bxattr\s+(-\w+\s+)*-\w*c\b)re"},
    {RiskCategory::Protections, R"re(\bspctl\s+--(master|global)-disable\b)re"},
    {RiskCategory::Protections, R"re(\bcodesign\b.*--force\b.*\s-s\s+-(\s|$))re"},
    {RiskCategory::Protections, R"re(\btccutil\s+reset\b)re"},
    {RiskCategory::Protections, R"re(\bdefaults\s+write\b.*\b(gkautorearm|loginhook|logouthook)\b)re"},
    {RiskCategory::Protections, R"re(\bsysadminctl\b.*-adduser\b)re"},
    {RiskCategory::Protections, R"re(\bdscl\b.*\s-(create|authonly|passwd)\b)re"},
    {RiskCategory::Protections, R"re(\bdsenableroot\b)re"},
    {RiskCategory::Protections, R"re(\bsecurity\s+(dump-keychain|find-generic-password|find-internet-password|export)\b)re"},
    {RiskCategory::Protections, R"re(\bsqlite3\b.*\btcc\.db\b)re"},
    {RiskCategory::Protections, R"re(\bdisplay\s+dialog\b.*\bhidden\s+answer\b)re"},
    {RiskCategory::Download, R"re(\|\s*(sudo\s+)?(\S*/)?(env\s+)?(ba|z|da|k|fi)?sh\b)re"},
    {RiskCategory::Download, R"re(\|\s*(sudo\s+)?(python\d*(\.\d+)?|perl|ruby|node|osascript|php|tclsh|jsc)\b)re"},
    {RiskCategory::Download, R"re(\$\(\s*(curl|wget)\b)re"},
    {RiskCategory::Download, R"re(<\(\s*(curl|wget)\b)re"},
    {RiskCategory::Download, R"re(\b(curl|wget)\b.*\s-o\s.*[;&])re"},
    {RiskCategory::Download, R"re(\|\s*iex\b)re"},
    {RiskCategory::Download, R"re(\biex\s*\()re"},
    {RiskCategory::Download, R"re(\b(irm|iwr|invoke-webrequest|invoke-restmethod)\b)re"},
    {RiskCategory::Download, R"re(\b(invoke-expression|downloadstring|downloadfile|start-bitstransfer)\b)re"},
    {RiskCategory::Download, R"re([&.]\s*\(?\s*["'](iex|invoke-expression|iwr|invoke-webrequest|irm|invoke-restmethod)["'])re"},
    {RiskCategory::Download, R"re(\bnscurl\b)re"},
    {RiskCategory::Download, R"re(\bopen\s+-g\s+https?://)re"},
    {RiskCategory::Download, R"re(\bhdiutil\s+(attach|mount)\s+https?://)re"},
    {RiskCategory::SystemTool, R"re(\bstart-process\b)re"},
    {RiskCategory::SystemTool, R"re(\b(powershell|pwsh)(\.exe)?\b.*\s-(nop|noprofile|executionpolicy|ep|c|command)\b)re"},
    {RiskCategory::SystemTool, R"re((\bcmd(\.exe)?|%comspec%|\$env:comspec)\s+/(c|k|v:on)\b)re"},
    {RiskCategory::SystemTool, R"re(\bchmod\s+\+x\b.*&&)re"},
    {RiskCategory::SystemTool, R"re(\b(mshta|rundll32|regsvr32|bitsadmin|[wc]script|cmstp|mavinject|infdefaultinstall|ie4uinit|presentationhost|ieexec|xwizard|desktopimgdownldr|configsecuritypolicy|cmdl32|certoc|scriptrunner|msxsl|pcalua|odbcconf|regasm|regsvcs|installutil|msbuild|msdt)(\.exe)?\b)re"},
    {RiskCategory::SystemTool, R"re(\bcertutil(\.exe)?\b.*-(decode|urlcache|url)\b)re"},
    {RiskCategory::SystemTool, R"re(\bcertreq(\.exe)?\b.*-post\b)re"},
    {RiskCategory::SystemTool, R"re(\bmpcmdrun(\.exe)?\b.*-downloadfile\b)re"},
    {RiskCategory::SystemTool, R"re(\bmsiexec(\.exe)?\b.*https?://)re"},
    {RiskCategory::SystemTool, R"re(\bforfiles(\.exe)?\b.*/c\b)re"},
    {RiskCategory::SystemTool, R"re(\bconhost(\.exe)?\b.*--headless\b)re"},
    {RiskCategory::SystemTool, R"re(\bfinger(\.exe)?\s+\S*@)re"},
    {RiskCategory::SystemTool, R"re(\bfor\s+/f\b.*\b(nslookup|finger)\b)re"},
    {RiskCategory::SystemTool, R"re(\b(dfshim(\.dll)?|applaunch(\.exe)?|winrm\.vbs)\b)re"},
    {RiskCategory::SystemTool, R"re(\bhh(\.exe)?\s+https?://)re"},
    {RiskCategory::SystemTool, R"re(\bnetsh(\.exe)?\b.*\badd\s+helper\b)re"},
    {RiskCategory::SystemTool, R"re(\breg(\.exe)?\s+add\b.*\\(run|runonce|ms-settings|mscfile)\b)re"},
    {RiskCategory::SystemTool, R"re(\bschtasks(\.exe)?\s+/create\b)re"},
    {RiskCategory::SystemTool, R"re(\bwmic(\.exe)?\b.*\bprocess\s+call\s+create\b)re"},
    {RiskCategory::SystemTool, R"re(\bosascript\s+-e\b)re"},
    {RiskCategory::SystemTool, R"re(\bosacompile\b)re"},
    {RiskCategory::SystemTool, R"re(\bplistbuddy\b.*\brunatload\b)re"},
    {RiskCategory::SystemTool, R"re(\blaunchctl\s+(load|bootstrap|submit)\b)re"},
    {RiskCategory::Network, R"re((^|[\s"'(=])\\\\[\w.\-]+(@ssl|@\d+)*\\)re"},
    {RiskCategory::Network, R"re(\b(smb|afp|nfs|webdavs?|davs?)://)re"},
    {RiskCategory::Network, R"re(\bfile://[^/\s])re"},
    {RiskCategory::Network, R"re(\b(search-ms|ms-msdt|ms-appinstaller|ms-officecmd):)re"},
    {RiskCategory::Network, R"re(\bnet(\.exe)?\s+use\b)re"},
    {RiskCategory::Network, R"re(\bpushd\s+\\\\)re"},
    {RiskCategory::Network, R"re(\bmount_(smbfs|webdav|afp|nfs)\b)re"},
    {RiskCategory::Network, R"re(/dev/(tcp|udp)/)re"},
    {RiskCategory::Network, R"re(\b(nc|ncat|netcat)\b.*\s-[ec]\s)re"},
    {RiskCategory::Network, R"re(\bsocat\b.*\bexec)re"},
    {RiskCategory::Network, R"re(\bbash\s+-i\s*>&)re"},
    {RiskCategory::Disguised, R"re(\bfrombase64string\b)re"},
    {RiskCategory::Disguised, R"re(\b(powershell|pwsh)(\.exe)?\b.*\s-(e|ec|enc|encodedcommand|w|windowstyle)\b)re"},
    {RiskCategory::Disguised, R"re(\bbase64\s+(-d|-D|--decode)\b)re"},
    {RiskCategory::Disguised, R"re(\w\.\w+:\w+\.(exe|dll|bat|cmd|ps1|vbs|js|hta)\b)re"},
    {RiskCategory::Disguised, R"re(\beval\s+"?\$\(\s*pbpaste)re"},
    {RiskCategory::Tracks, R"re(\bchflags\s+hidden\b)re"},
    {RiskCategory::Tracks, R"re(\b(pkill|killall)\b.*\bterminal\b)re"},
    {RiskCategory::Tracks, R"re(\bhistory\s+-[cd]\b)re"},
    {RiskCategory::Tracks, R"re(\bfc\s+-p\b)re"},
    {RiskCategory::Tracks, R"re(\bunset\s+histfile\b)re"},
    {RiskCategory::Tracks, R"re(&\s*disown\b)re"},
    {RiskCategory::Lure, R"re(\bi\s*['’]?\s*a?m\s+not\s+a\s+robot\b)re"},
    {RiskCategory::Lure, R"re(\brecaptcha\b)re"},
    {RiskCategory::Lure, R"re(\bverification\s+(id|code|successful)\b)re"},
}};

// Consulted only when a weak pattern matches.
constexpr std::array<Row, 4> kSecondRows{{
    {RiskCategory::Download, R"re(\b(https?|ftp)://)re"},
    {RiskCategory::Download, R"re(\b\d{1,3}(\.\d{1,3}){3}\b)re"},
    {RiskCategory::SystemTool, R"re((/private)?/tmp/|/var/tmp/|%temp%|\$env:temp|%public%|\$env:public|\\appdata\\|\\temp\\|\\users\\public\\)re"},
    {RiskCategory::SystemTool, R"re(\.(ps1|hta|vbs|vbe|jse|wsf|bat|scr|cpl|msi|dmg|pkg)\b)re"},
}};

// Words that are harmless alone but open the second patterns.
constexpr std::array<std::string_view, 15> kWeakPatterns{
    R"re(\bsudo\s)re",
    R"re(\bwinget(\.exe)?\s+install\b)re",
    R"re(\bdefaults\s+write\b)re",
    R"re(\bcodesign\b)re",
    R"re(\blaunchctl\b)re",
    R"re(\bchmod\s+\+x\b)re",
    R"re(\b(python\d*(\.\d+)?|python3?)\s+-c\b)re",
    R"re(\b(perl|ruby|node)\s+-e\b)re",
    R"re(\beval\b)re",
    R"re(\bbase64\b)re",
    R"re(\b(powershell|pwsh)(\.exe)?\b)re",
    R"re(\bnslookup\b)re",
    R"re(\bwsl(\.exe)?\b)re",
    R"re(\bbash\s+-c\b)re",
    R"re(\b(expand|extrac32|esentutl|diantz|makecab|replace)(\.exe)?\s)re",
};

// Caret escapes, variable substrings, [char] codes, -join/-bxor, runs of hex
// or octal escapes, and a long run of blanks that pushes text out of view.
constexpr std::string_view kDisguisePattern =
    R"re((?i)[a-z]\^[a-z]\^[a-z]|[!%][a-z_]\w*:~-?\d+|\[char\]\s*\(?\s*\d|-join\b|-bxor\b)re"
    R"re(|(\\x[0-9a-f]{2}){4,}|(\\[0-7]{3}){4,}|\S[ \t]{40,}\S)re";

// A quote, optional white space, a plus, optional white space, a quote.
constexpr std::string_view kJointPattern = R"re(["']\s*\+\s*["'])re";

// Copies the pattern strings out in row order, so an index reported by a PatternSet built from
// them is the index of the row holding its category.
template <std::size_t N>
std::array<std::string_view, N> patterns_of(const std::array<Row, N>& rows) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].second;
  return out;
}

struct RiskPatterns {
  // Every set ignores case; disguise carries its own (?i) flag, and joint matches only quotes, a
  // plus and white space, so it needs none.
  PatternSet command{patterns_of(kCommandRows), {.case_insensitive = true}};
  PatternSet weak{kWeakPatterns, {.case_insensitive = true}};
  // Compiled like the others, but severest_match is run on it only after a weak word matches.
  PatternSet second{patterns_of(kSecondRows), {.case_insensitive = true}};
  detail::Pattern disguise{kDisguisePattern};
  detail::Pattern joint{kJointPattern};
};

const RiskPatterns& risk_patterns() {
  // Compiled on the first call only; C++ runs this static initialiser once even when threads make
  // that call at the same time.
  static const RiskPatterns compiled;
  return compiled;
}

using Category = std::optional<RiskCategory>;

// The more severe of two results; none is below every category.
Category severer(Category a, Category b) {
  // An absent result loses to any category; between two, the lower enum value wins, so Wipe (0)
  // and Download (2) give Wipe.
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The lowest category among the rows whose pattern matches; all rows count.
Category severest_match(const PatternSet& set, std::span<const Row> rows, std::string_view text) {
  Category found;
  // Every reported index is folded in, so the order in which matches come back does not change the
  // result.
  for (int index : set.matches(text)) found = severer(found, rows[static_cast<std::size_t>(index)].first);
  return found;
}

bool is_base64_char(char c) {
  // '=' is included so padding at the end of a blob still extends the run.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A run of at least 100 Base64 characters with upper and lower case and a digit.
bool has_encoded_blob(std::string_view text) {
  std::size_t run = 0;
  bool upper = false, lower = false, digit = false;
  // The loop runs one step past the end, treating that step as a breaking character, so a run that
  // reaches the end of the text is tested too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (i < text.size() && is_base64_char(c)) {
      ++run;
      upper = upper || (c >= 'A' && c <= 'Z');
      lower = lower || (c >= 'a' && c <= 'z');
      digit = digit || (c >= '0' && c <= '9');
      continue;
    }
    // A run is judged when it breaks: 100 characters such as "aB3..." qualify, while 99
    // characters, or a run of only lowercase letters and digits, do not.
    if (run >= 100 && upper && lower && digit) return true;
    run = 0;
    upper = lower = digit = false;
  }
  return false;
}

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word (run of non-white-space) mixing ASCII letters with Greek, Coptic or
// Cyrillic ones, as in a look-alike domain name.
bool has_mixed_script_word(std::string_view text) {
  bool latin = false, other = false;
  // latin and other describe the current word only; white space resets both, while punctuation and
  // digits keep them, so a word runs across the dots of a domain name.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {  // ASCII without decoding
      ++pos;
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        latin = other = false;
      } else if (is_ascii_letter(b)) {
        latin = true;
        // Catches an ASCII letter that follows a letter of the other scripts; the reverse order is
        // caught below after decoding.
        if (other) return true;
      }
      continue;
    }
    const char32_t c = next_char(text, pos);
    if (is_white_space(c)) {
      latin = other = false;
      continue;
    }
    // Only this range sets other; non-ASCII letters outside it, such as é, neither set nor clear a
    // flag.
    other = other || (c >= 0x370 && c <= 0x4FF);
    if (latin && other) return true;
  }
  return false;
}

bool is_alphanumeric(char32_t c) {
  // True for the Unicode letter and number general categories in any script; marks, punctuation,
  // symbols and separators give false.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The character before byte `pos` (U+0000 at the start).
char32_t char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return 0;
  // Walks back over at most three continuation bytes (10xxxxxx) to the lead byte of the character
  // that ends at pos.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  const char32_t c = next_char(text, p);
  // If decoding from that lead byte does not end exactly at pos, the bytes are malformed and
  // U+FFFD is returned.
  return p == pos ? c : 0xFFFD;
}

// Backticks between two letters or digits removed; others kept.
bool remove_inner_backticks(std::string& text) {
  // Without any backtick the text is left untouched and no copy is made.
  if (text.find('`') == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  bool removed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backtick in the last byte is always kept. "i`ex" becomes "iex", while in "`ls`" neither
    // backtick has an alphanumeric on both sides, so both stay.
    if (text[i] == '`' && i + 1 < text.size()) {
      std::size_t next = i + 1;
      if (is_alphanumeric(char_before(text, i)) && is_alphanumeric(next_char(text, next))) {
        removed = true;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // The caller's string changes only when something was removed, matching the return value.
  if (removed) text = std::move(out);
  return removed;
}

// RE2's \b is ASCII: the two non-ASCII letters that ignoring case equals
// ASCII ones (U+017F long s, U+212A Kelvin sign) would hide a word's edge
// from it. Patterns ignore case anyway, so they see the ASCII letter.
std::string_view fold_lookalikes(std::string_view text, std::string& storage) {
  // With neither sequence present the input view comes back as is; otherwise the result views
  // storage, which must outlive its use.
  if (text.find("\xC5\xBF") == std::string_view::npos && text.find("\xE2\x84\xAA") == std::string_view::npos) {
    return text;
  }
  storage.clear();
  storage.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    // Each folded character shrinks from two or three bytes to one; all other characters are
    // copied byte for byte.
    if (c == 0x17F) {
      storage += 's';
    } else if (c == 0x212A) {
      storage += 'k';
    } else {
      storage.append(text.substr(start, pos - start));
    }
  }
  return storage;
}

// The first kRatedBytes bytes, not splitting a character.
std::string_view rated_part(std::string_view text) {
  // Texts within the limit pass whole, with no cut.
  if (text.size() <= kRatedBytes) return text;
  std::size_t cut = kRatedBytes;
  // If the cut falls inside a character, it moves back up to three bytes to that character's lead
  // byte, dropping the whole character; text[cut] exists because the text is longer than
  // kRatedBytes here.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return text.substr(0, cut);
}

bool has_line_break_after_leading_space(std::string_view rated) {
  // Line breaks that trim_white_space_start drops from the start do not count; any CR or LF in
  // what remains makes the text span lines.
  const std::string_view rest = trim_white_space_start(rated);
  return std::any_of(rest.begin(), rest.end(), [](char c) { return c == '\r' || c == '\n'; });
}

bool has_hidden_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII outside the controls is never hidden: skip it byte by byte.
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F) {
      ++pos;
      continue;
    }
    // Controls and non-ASCII characters, tab, LF and CR included, are decoded and left to
    // is_hidden_char; next_char moves pos past the character.
    if (is_hidden_char(next_char(text, pos))) return true;
  }
  return false;
}

// The order must follow RiskCategory's values: naming, parsing and PasteRisk::category all index
// this array by the enum value.
constexpr std::array<std::string_view, 10> kCategoryNames{
    "wipe", "protections", "download", "system_tool", "network", "disguised", "tracks", "lure", "lines", "long",
};

}  // namespace

std::string_view risk_category_name(RiskCategory category) {
  // at() throws std::out_of_range for a value past the ten names.
  return kCategoryNames.at(static_cast<std::size_t>(category));
}

std::optional<RiskCategory> risk_category_from_name(std::string_view name) {
  // Exact, case-sensitive comparison; an unknown name gives nullopt.
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return static_cast<RiskCategory>(i);
  }
  return std::nullopt;
}

PasteRisk PasteRisk::make(bool watched, bool hidden, std::optional<RiskCategory> category) {
  // With no category the top byte is 0xFF, which category() reads back as none.
  const std::uint32_t cat = category ? static_cast<std::uint32_t>(*category) : 0xFF;
  // Bit 0 is watched, bit 8 says a category is present, bit 16 is hidden, and bits 24 to 31 hold
  // the category. Watched, not hidden, Download (2): 1 | 1<<8 | 2<<24 = 0x02000101.
  return PasteRisk{(watched ? 1u : 0u) | ((category ? 1u : 0u) << 8) | ((hidden ? 1u : 0u) << 16) | (cat << 24)};
}

std::optional<RiskCategory> PasteRisk::category() const {
  const std::uint32_t cat = word >> 24;
  // Any top byte of 10 or more, including the 0xFF that make writes, reads as no category.
  if (cat >= kCategoryNames.size()) return std::nullopt;
  return static_cast<RiskCategory>(cat);
}

bool is_hidden_char(char32_t c) {
  // C0 controls are hidden except tab, LF and CR, which ordinary pasted text holds.
  if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
  if (c < 0x7F) return false;
  // DEL and the C1 controls, 0x7F through 0x9F, are hidden.
  if (c <= 0x9F) return true;
  // 0xA0 through 0xAC are visible; from 0xAD up only the listed points and ranges are hidden, so
  // 0x200B is hidden and 0xE9 is not.
  if (c < 0xAD) return false;
  switch (c) {
    case 0xAD: case 0x34F: case 0x61C: case 0x180E: case 0x2800: case 0x3164: case 0xFEFF: case 0xFFA0:
      return true;
    default:
      break;
  }
  constexpr std::array<std::pair<char32_t, char32_t>, 10> kRanges{{
      {0x115F, 0x1160}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069},
      {0xFE00, 0xFE0D}, {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
  }};
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

std::optional<RiskCategory> classify_command_form(std::string_view form) {
  // text may view folded, so folded has to stay alive for as long as text is used.
  const RiskPatterns& p = risk_patterns();
  std::string folded;
  const std::string_view text = fold_lookalikes(form, folded);
  // The command rows see the folded text, so \b meets ASCII letters at word edges.
  Category found = severest_match(p.command, kCommandRows, text);
  // Wipe is the lowest value, so no later check could make the result more severe.
  if (found == RiskCategory::Wipe) return found;
  if (p.weak.any(text)) {
    Category second = severest_match(p.second, kSecondRows, text);
    // An encoded blob counts as Disguised only when no second row matched; it is searched in the
    // unfolded form, since its characters are ASCII either way.
    if (!second && has_encoded_blob(form)) second = RiskCategory::Disguised;
    found = severer(found, second);
  }
  // Disguise checks run only when nothing was found or the result is above Disguised, such as
  // Tracks or Lure; a more severe result stands as it is.
  if (!found || *found > RiskCategory::Disguised) {
    // Mixed scripts are looked for in the unfolded form.
    if (p.disguise.partial_match(text) || has_mixed_script_word(form)) found = severer(found, RiskCategory::Disguised);
  }
  return found;
}

std::optional<RiskCategory> classify_command(std::string_view text) {
  const Category first = classify_command_form(text);
  // A Wipe result is final, so the normalised copy is never built.
  if (first == RiskCategory::Wipe) return first;
  std::string normalised(text);
  // remove_all drops each quote-plus-quote joint from the copy, so "Invoke-"+"Expression" becomes
  // "Invoke-Expression", which a Download row then matches.
  const bool joined = risk_patterns().joint.remove_all(normalised);
  const bool unquoted = remove_inner_backticks(normalised);
  // When neither step changed the copy, a second pass would see the same text, so the first result
  // is returned.
  if (!joined && !unquoted) return first;
  // Both forms count, and the more severe of the two results is kept.
  return severer(first, classify_command_form(normalised));
}

// Compiles the patterns now by touching the shared static.
void prepare_paste_risk_patterns() { (void)risk_patterns(); }

namespace {

// Pieces of the texts people paste: prose, code, shell lines, addresses,
// and words in other scripts.
constexpr std::string_view kWarmPieces[] = {
    "the", "and", "of", "to", "in", "is", "for", "with", "that", "this", "report", "meeting", "please", "thanks",
    "Dear", "Hello,", "Regards", "The", "file", "system", "value", "error", "return", "option", "default", "user",
    "std::vector<int>", "if (x != nullptr) {", "}", "return 0;", "#include <stdio.h>", "const auto& item",
    "=> {", "&&", "||", "->", "::", "/* note */", "// TODO", "0x1F", "a[i] = b;", "fn main() {", "def run(self):",
    "import os", "print(\"done\")", "<div class=\"x\">", "</p>", "{\"key\": [1, 2]}", "SELECT * FROM t;",
    "sudo apt-get install", "git commit -m 'fix'", "ls -la", "cd /usr/local/bin", "| grep -v x", "> /dev/null 2>&1",
    "$HOME/.config", "rm -f build/*.o", "make -j8", "tar -xzf a.tar.gz", "python3 -m venv .venv", "export PATH=$PATH:~/bin",
    "npm install", "docker run --rm", "ssh user@host", "chmod 644", "echo $?", "for f in *; do", "done", "./configure",
    "https://www.example.org/path/to?q=1&x=2#top", "http://localhost:8080/", "mailto:someone@example.com",
    "C:\\Users\\Public\\file.txt", "%APPDATA%", "--help", "-v", "1.2.3", "2024-05-01", "12:30", "100%",
    "\u00fcber", "na\u00efve", "caf\u00e9", "\u041f\u0440\u0438\u0432\u0435\u0442", "\u043c\u0438\u0440",
    "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", "\u65e5\u672c\u8a9e", "\u4e2d\u6587",
    "\ud55c\uad6d\uc5b4", "\u0645\u0631\u062d\u0628\u0627", "\U0001F600", "\u2014", "\u201cquoted\u201d",
    "\u20ac", "\u00a0", "\t",
};

// About `bytes` bytes of pieces in a fixed pseudo-random order, in lines.
std::string warm_text(std::size_t bytes, std::uint32_t seed) {
  std::string out;
  // A linear congruential step, wrapping modulo 2^32 in uint32_t, fixes the order for each seed;
  // bits 8 and up choose the piece.
  std::uint32_t state = seed;
  std::size_t line = 0;
  while (out.size() < bytes) {
    state = state * 1664525u + 1013904223u;
    out += kWarmPieces[(state >> 8) % std::size(kWarmPieces)];
    // Every eleventh piece is followed by a line break and the rest by a space; the text may run
    // past bytes by up to one piece and its separator.
    out += ++line % 11 == 0 ? '\n' : ' ';
  }
  return out;
}

// Every string of `n` symbols of the alphabet exactly once, each after
// the one before shifted by a symbol (a de Bruijn sequence): every short
// run of letters and spaces a text can hold.
std::string every_run(std::string_view alphabet, std::size_t n) {
  // Builds the sequence recursively from Lyndon words: each time t passes n, the prefix a[1..p] is
  // appended if p divides n. For alphabet "ab" and n = 2 this gives "aabb", holding aa, ab, bb
  // and, read around the end, ba once each; the length is k^n.
  const std::size_t k = alphabet.size();
  std::string out;
  // a[0] stays 0 and is read as a[t - p] when t and p are both 1; positions 1 to n hold the word
  // being built.
  std::vector<std::size_t> a(k * n, 0);
  // The lambda takes itself as a parameter, since a lambda cannot name itself to recurse.
  const auto step = [&](auto&& self, std::size_t t, std::size_t p) -> void {
    if (t > n) {
      if (n % p == 0) {
        for (std::size_t i = 1; i <= p; ++i) out += alphabet[a[i]];
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (std::size_t j = a[t - p] + 1; j < k; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  step(step, 1, 1);
  return out;
}

}  // namespace

void warm_paste_risk() {
  prepare_paste_risk_patterns();
  // 27 symbols to the fourth power give 531441 bytes, all ASCII, so fixed kRatedBytes slices never
  // split a character.
  const std::string runs = every_run("abcdefghijklmnopqrstuvwxyz ", 4);
  for (std::size_t at = 0; at < runs.size(); at += kRatedBytes) (void)classify_command(std::string_view(runs).substr(at, kRatedBytes));
  (void)classify_command(every_run("etaoinsrhldcu .-/", 4));
  (void)classify_command(every_run("et0 \n(),;:=\"'*#<>_[]{}|&$", 3));
  // Letters of other scripts between ASCII ones.
  (void)classify_command(every_run("a \u00e9\u00fc\u00df\u0436\u044f\u03b1\u65e5\u306e\ud55c\u2014", 3));
  // Four seeds give four mixed texts, each cut to the rated size the same way assess cuts.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) (void)classify_command(rated_part(warm_text(kRatedBytes, seed)));
}

namespace {

// `counted`: the category is worked out (it only shows for such texts).
PasteRisk assess(std::string_view text, bool watched, bool counted) {
  // Invalid bytes become U+FFFD, so they cannot break a pattern's "."; the
  // cut comes after the repair, which can nearly triple a text, so that the
  // rated part stays within its size. Repair never shrinks a text, so the
  // bytes just past the size are all it needs.
  std::string repaired;
  // Valid UTF-8 is rated straight from the cut view, with no copy.
  std::string_view rated = rated_part(text);
  if (!is_valid_utf8(rated)) {
    // substr clamps, so a text shorter than kRatedBytes + 3 is repaired whole.
    repaired = to_valid_utf8(text.substr(0, kRatedBytes + 3));
    rated = rated_part(repaired);
  }
  // Hidden characters are looked for even when no category is worked out.
  const bool hidden = has_hidden_char(rated);
  Category category;
  if (counted) {
    category = classify_command(rated);
    // Lines is given only when no command category was found.
    if (!category && has_line_break_after_leading_space(rated)) category = RiskCategory::Lines;
    // Long: part of the text went unrated (invalid bytes count as repaired).
    if (!category && (text.size() > kRatedBytes || rated.size() < repaired.size())) category = RiskCategory::Long;
  }
  return PasteRisk::make(watched, hidden, category);
}

bool is_watched(std::optional<std::string_view> source_id, const SourceChoices& choices) {
  // A missing source is never watched.
  return source_id && is_watched_source(*source_id, choices);
}

// Whether a text from this source gets a category.
bool is_counted(std::optional<std::string_view> source_id, bool watched) {
  // The universal clipboard source is counted though not watched, so its texts get a category
  // while the watched bit stays clear.
  return watched || (source_id && *source_id == kUniversalClipboardId);
}

}  // namespace

PasteRisk assess_paste(std::string_view text, std::optional<std::string_view> source_id,
                       const SourceChoices& choices) {
  const bool watched = is_watched(source_id, choices);
  return assess(text, watched, is_counted(source_id, watched));
}

PasteRisk assess_file_list(std::span<const std::string> paths, std::optional<std::string_view> source_id,
                           const SourceChoices& choices) {
  // File lists are always counted; only the watched bit depends on the source.
  return assess(file_list_text(paths), is_watched(source_id, choices), true);
}

PasteRisk assess_copy(const CopyToRate& copy, std::optional<std::string_view> source_id,
                      const SourceChoices& choices) {
  // A concealed copy is not rated at all and gets the default PasteRisk.
  if (copy.concealed) return PasteRisk{};
  // Files take precedence over text: they are rated, as the text file_list_text builds from them,
  // only when text is offered; otherwise the default PasteRisk comes back.
  if (!copy.files.empty()) return copy.text_offered ? assess_file_list(copy.files, source_id, choices) : PasteRisk{};
  if (!copy.text_too_long) return assess_paste(copy.text, source_id, choices);
  // Text too long to rate is not scanned: hidden is reported false and, for a counted source, the
  // category is Long.
  const bool watched = is_watched(source_id, choices);
  const std::optional<RiskCategory> category =
      is_counted(source_id, watched) ? std::optional(RiskCategory::Long) : std::nullopt;
  return PasteRisk::make(watched, false, category);
}

}  // namespace kelo::core
