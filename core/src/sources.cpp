/*
 * Holds the built-in tables of application ids the program recognizes and answers lookups against
 * them: which ids are watched sources of a given kind, which are command targets, how each Linux
 * terminal pastes, and which Linux ids are password managers or run dialogs. Almost every lookup
 * goes through app_id_matches, a case-insensitive prefix match that must end at a dot or at the
 * id's end, so table entries have to be stored in lower case. The Linux tables take part only when
 * kUseLinuxSupplement is set. parse_exe_path separately reduces a Windows-style command text with
 * an optional icon index to its lower-cased executable name.
 */
#include "kelo/core/sources.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "kelo/core/text.hpp"

namespace kelo::core {

namespace {

// Each row pairs an id with a display name and a SourceKind; is_watched_source matches the id
// column only. Ids must be lower case, because app_id_matches lowers only the incoming id, so an
// upper-case letter in an entry could never match. A row also covers ids that extend it after a
// dot, and several rows may share a display name. If the array were larger than its rows, the
// extra rows would have empty ids, which app_id_matches rejects.
constexpr std::array<WatchedSource, 99> kWatchedSources{{
    {"com.apple.safari", "Safari", SourceKind::Browser},
    {"com.google.chrome", "Google Chrome", SourceKind::Browser},
    {"org.chromium.chromium", "Chromium", SourceKind::Browser},
    {"io.ungoogled-software.ungoogled-chromium", "Ungoogled Chromium", SourceKind::Browser},
    {"org.mozilla.firefox", "Firefox", SourceKind::Browser},
    {"org.mozilla.firefoxdeveloperedition", "Firefox Developer Edition", SourceKind::Browser},
    {"org.mozilla.nightly", "Firefox Nightly", SourceKind::Browser},
    {"io.gitlab.librewolf-community", "LibreWolf", SourceKind::Browser},
    {"net.waterfox.waterfox", "Waterfox", SourceKind::Browser},
    {"company.thebrowser.browser", "Arc", SourceKind::Browser},
    {"company.thebrowser.dia", "Dia", SourceKind::Browser},
    {"com.arc.arc", "Arc", SourceKind::Browser},
    {"com.microsoft.edgemac", "Microsoft Edge", SourceKind::Browser},
    {"com.brave.browser", "Brave", SourceKind::Browser},
    {"com.operasoftware.opera", "Opera", SourceKind::Browser},
    {"com.operasoftware.operaair", "Opera Air", SourceKind::Browser},
    {"com.operasoftware.operadeveloper", "Opera Developer", SourceKind::Browser},
    {"com.operasoftware.operagx", "Opera GX", SourceKind::Browser},
    {"com.operasoftware.operaneon", "Opera Neon", SourceKind::Browser},
    {"com.operasoftware.operaneondeveloper", "Opera Neon Developer", SourceKind::Browser},
    {"com.operasoftware.operanext", "Opera Next", SourceKind::Browser},
    {"com.vivaldi.vivaldi", "Vivaldi", SourceKind::Browser},
    {"com.kagi.kagimacos", "Orion", SourceKind::Browser},
    {"app.zen-browser.zen", "Zen", SourceKind::Browser},
    {"com.duckduckgo.macos.browser", "DuckDuckGo", SourceKind::Browser},
    {"com.bookry.wavebox", "Wavebox", SourceKind::Browser},
    {"com.quark.desktop", "Quark", SourceKind::Browser},
    {"com.naver.whale", "Whale", SourceKind::Browser},
    {"com.tencent.qqbrowserappmac", "QQ Browser", SourceKind::Browser},
    {"io.island.island", "Island", SourceKind::Browser},
    {"ru.yandex.desktop.yandex-browser", "Yandex Browser", SourceKind::Browser},
    {"ai.perplexity.comet", "Comet", SourceKind::Browser},
    {"ai.perplexity.comet-canary", "Comet Canary", SourceKind::Browser},
    {"ai.perplexity.comet-dev", "Comet Dev", SourceKind::Browser},
    {"com.coccoc.coccoc", "Cốc Cốc", SourceKind::Browser},
    {"com.openai.atlas", "ChatGPT Atlas", SourceKind::Browser},
    {"chrome.exe", "Google Chrome", SourceKind::Browser},
    {"msedge.exe", "Microsoft Edge", SourceKind::Browser},
    {"firefox.exe", "Firefox", SourceKind::Browser},
    {"brave.exe", "Brave", SourceKind::Browser},
    {"opera.exe", "Opera", SourceKind::Browser},
    {"vivaldi.exe", "Vivaldi", SourceKind::Browser},
    {"arc.exe", "Arc", SourceKind::Browser},
    {"chromium.exe", "Chromium", SourceKind::Browser},
    {"zen.exe", "Zen", SourceKind::Browser},
    {"librewolf.exe", "LibreWolf", SourceKind::Browser},
    {"waterfox.exe", "Waterfox", SourceKind::Browser},
    {"whale.exe", "Whale", SourceKind::Browser},
    {"browser.exe", "Yandex Browser", SourceKind::Browser},
    {"comet.exe", "Comet", SourceKind::Browser},
    {"duckduckgo.exe", "DuckDuckGo", SourceKind::Browser},
    {"com.apple.mail", "Mail", SourceKind::Mail},
    {"com.microsoft.outlook", "Microsoft Outlook", SourceKind::Mail},
    {"org.mozilla.thunderbird", "Thunderbird", SourceKind::Mail},
    {"com.rockysandstudio.deskapp-for-gmail", "DeskApp for Gmail", SourceKind::Mail},
    {"com.yahoo.aerogram", "Yahoo Mail", SourceKind::Mail},
    {"com.readdle.sparkdesktop", "Spark", SourceKind::Mail},
    {"com.superhuman.electron", "Superhuman", SourceKind::Mail},
    {"com.netease.macmail", "NetEase Mail Master", SourceKind::Mail},
    {"com.tencent.foxmail", "Foxmail", SourceKind::Mail},
    {"com.alibaba.alimail.standard", "Alimail", SourceKind::Mail},
    {"com.alibaba.alimail.store.catalyst2", "Alimail", SourceKind::Mail},
    {"cn.coremail.cmclient.dmg", "Coremail", SourceKind::Mail},
    {"com.zoho.mail.desktop", "Zoho Mail", SourceKind::Mail},
    {"com.webcatalog.juli.protonmail", "Proton Mail", SourceKind::Mail},
    {"outlook.exe", "Microsoft Outlook", SourceKind::Mail},
    {"olk.exe", "Outlook (new)", SourceKind::Mail},
    {"hxoutlook.exe", "Mail and Calendar", SourceKind::Mail},
    {"thunderbird.exe", "Thunderbird", SourceKind::Mail},
    {"mailclient.exe", "eM Client", SourceKind::Mail},
    {"com.apple.mobilesms", "Messages", SourceKind::Chat},
    {"net.whatsapp.whatsapp", "WhatsApp", SourceKind::Chat},
    {"ru.keepcoder.telegram", "Telegram", SourceKind::Chat},
    {"com.tdesktop.telegram", "Telegram Desktop", SourceKind::Chat},
    {"com.facebook.archon.developerid", "Messenger", SourceKind::Chat},
    {"com.tencent.xinwechat", "WeChat", SourceKind::Chat},
    {"jp.naver.line.rc", "LINE", SourceKind::Chat},
    {"jp.naver.line.mac", "LINE", SourceKind::Chat},
    {"com.kakao.kakaotalkmac", "KakaoTalk", SourceKind::Chat},
    {"com.tinyspeck.slackmacgap", "Slack", SourceKind::Chat},
    {"com.microsoft.teams", "Microsoft Teams (classic)", SourceKind::Chat},
    {"com.microsoft.teams2", "Microsoft Teams", SourceKind::Chat},
    {"com.hnc.discord", "Discord", SourceKind::Chat},
    {"org.whispersystems.signal-desktop", "Signal", SourceKind::Chat},
    {"slack.exe", "Slack", SourceKind::Chat},
    {"ms-teams.exe", "Microsoft Teams", SourceKind::Chat},
    {"teams.exe", "Microsoft Teams (classic)", SourceKind::Chat},
    {"whatsapp.exe", "WhatsApp", SourceKind::Chat},
    {"telegram.exe", "Telegram", SourceKind::Chat},
    {"discord.exe", "Discord", SourceKind::Chat},
    {"signal.exe", "Signal", SourceKind::Chat},
    {"line.exe", "LINE", SourceKind::Chat},
    {"wechat.exe", "WeChat", SourceKind::Chat},
    {"weixin.exe", "WeChat", SourceKind::Chat},
    {"kakaotalk.exe", "KakaoTalk", SourceKind::Chat},
    {"messenger.exe", "Messenger", SourceKind::Chat},
    {"com.apple.preview", "Preview", SourceKind::Document},
    {"com.apple.textedit", "TextEdit", SourceKind::Document},
    {"notepad.exe", "Notepad", SourceKind::Document},
}};

// Matched by is_command_target with the same dot-boundary rule, so an entry such as
// "com.jetbrains" covers the bare id and every id beginning "com.jetbrains.", while ids that
// differ before the dot must each be listed. Entries must be lower case.
constexpr std::array<std::string_view, 29> kCommandTargets{
    "com.apple.terminal", "com.googlecode.iterm2", "dev.warp.warp-stable", "com.mitchellh.ghostty",
    "net.kovidgoyal.kitty", "org.alacritty", "io.alacritty", "com.github.wez.wezterm", "co.zeit.hyper",
    "org.tabby", "com.raphaelamorim.rio", "com.microsoft.vscode", "com.todesktop.230313mzl4w4u92",
    "com.jetbrains", "windowsterminal.exe", "openconsole.exe", "wezterm-gui.exe", "alacritty.exe",
    "mintty.exe", "wsl.exe", "tabby.exe", "hyper.exe", "code.exe", "cursor.exe", "powershell.exe",
    "pwsh.exe", "cmd.exe", "conhost.exe", "windows-run-dialog",
};

// Linux executable names as /proc/PID/exe reports them, lower case.
constexpr std::array<WatchedSource, 51> kLinuxWatchedSources{{
    {"firefox", "Firefox", SourceKind::Browser},
    {"firefox-esr", "Firefox ESR", SourceKind::Browser},
    {"firefox-bin", "Firefox", SourceKind::Browser},
    {"chrome", "Google Chrome", SourceKind::Browser},
    {"chromium", "Chromium", SourceKind::Browser},
    {"chromium-browser", "Chromium", SourceKind::Browser},
    {"brave", "Brave", SourceKind::Browser},
    {"msedge", "Microsoft Edge", SourceKind::Browser},
    {"opera", "Opera", SourceKind::Browser},
    {"vivaldi-bin", "Vivaldi", SourceKind::Browser},
    {"librewolf", "LibreWolf", SourceKind::Browser},
    {"waterfox", "Waterfox", SourceKind::Browser},
    {"zen", "Zen", SourceKind::Browser},
    {"zen-bin", "Zen", SourceKind::Browser},
    {"epiphany", "GNOME Web", SourceKind::Browser},
    {"falkon", "Falkon", SourceKind::Browser},
    {"konqueror", "Konqueror", SourceKind::Browser},
    {"midori", "Midori", SourceKind::Browser},
    {"thunderbird", "Thunderbird", SourceKind::Mail},
    {"thunderbird-bin", "Thunderbird", SourceKind::Mail},
    {"betterbird", "Betterbird", SourceKind::Mail},
    {"evolution", "Evolution", SourceKind::Mail},
    {"geary", "Geary", SourceKind::Mail},
    {"kmail", "KMail", SourceKind::Mail},
    {"claws-mail", "Claws Mail", SourceKind::Mail},
    {"mailspring", "Mailspring", SourceKind::Mail},
    {"sylpheed", "Sylpheed", SourceKind::Mail},
    {"slack", "Slack", SourceKind::Chat},
    {"discord", "Discord", SourceKind::Chat},
    {"signal-desktop", "Signal", SourceKind::Chat},
    {"telegram-desktop", "Telegram Desktop", SourceKind::Chat},
    {"telegram", "Telegram", SourceKind::Chat},
    {"teams-for-linux", "Microsoft Teams", SourceKind::Chat},
    {"element-desktop", "Element", SourceKind::Chat},
    {"wechat", "WeChat", SourceKind::Chat},
    {"pidgin", "Pidgin", SourceKind::Chat},
    {"hexchat", "HexChat", SourceKind::Chat},
    {"evince", "Document Viewer", SourceKind::Document},
    {"okular", "Okular", SourceKind::Document},
    {"atril", "Atril", SourceKind::Document},
    {"xreader", "Xreader", SourceKind::Document},
    {"papers", "Papers", SourceKind::Document},
    {"gedit", "gedit", SourceKind::Document},
    {"gnome-text-editor", "Text Editor", SourceKind::Document},
    {"mousepad", "Mousepad", SourceKind::Document},
    {"xed", "Xed", SourceKind::Document},
    {"pluma", "Pluma", SourceKind::Document},
    {"kwrite", "KWrite", SourceKind::Document},
    {"featherpad", "FeatherPad", SourceKind::Document},
    {"leafpad", "Leafpad", SourceKind::Document},
    {"l3afpad", "L3afpad", SourceKind::Document},
}};

// Terminals, with what each paste key pastes there at their defaults (tried
// or documented). Ctrl+V is the control character ^V in all of them; so is
// Ctrl+Shift+V in xterm, urxvt, mlterm and Eterm, which paste only with
// Shift+Insert. Most paste PRIMARY on Shift+Insert; konsole, yakuake and
// deepin-terminal paste the CLIPBOARD; cool-retro-term hands Shift+Insert
// to the shell, so the popup sends Ctrl+Shift+V there. Not known: terminals
// whose keys are bound by their users' configuration as often as not, and
// elementary's Terminal, which may paste on Ctrl+V. Terminator and Guake run
// as python3: they are known by their scripts' names.
constexpr KeyPaste kUnknown = KeyPaste::Unknown;
// The three fields give what each key pastes, in the order Ctrl+V, Ctrl+Shift+V, Shift+Insert,
// which the comment above bears out: here Ctrl+V pastes nothing, Ctrl+Shift+V the clipboard and
// Shift+Insert the PRIMARY selection.
constexpr TerminalKind kPastesPrimary{KeyPaste::Nothing, KeyPaste::Clipboard, KeyPaste::Primary};
// Same as kPastesPrimary, except that Shift+Insert pastes the clipboard as well.
constexpr TerminalKind kPastesClipboard{KeyPaste::Nothing, KeyPaste::Clipboard, KeyPaste::Clipboard};
// Only Shift+Insert pastes, and it pastes PRIMARY; both Ctrl keys give nothing.
constexpr TerminalKind kSelectionOnly{KeyPaste::Nothing, KeyPaste::Nothing, KeyPaste::Primary};
// Keeps the default values of TerminalKind's three fields.
constexpr TerminalKind kNotKnown{};
// find_linux_terminal returns the first row whose id matches, and the dot rule keeps "urxvt" from
// matching "urxvtd", so both need rows. Rows written inline spell out per-key values where no
// shared kind fits, with kUnknown marking a key whose effect is not known.
constexpr std::array<LinuxTerminal, 40> kLinuxTerminals{{
    {"gnome-terminal-server", kPastesPrimary},
    {"kgx", kPastesPrimary},
    {"ptyxis", kPastesPrimary},
    {"konsole", kPastesClipboard},
    {"xterm", kSelectionOnly},
    {"urxvt", kSelectionOnly},
    {"urxvtd", kSelectionOnly},
    {"rxvt", kSelectionOnly},
    {"st", kPastesPrimary},
    {"kitty", kPastesPrimary},
    {"alacritty", kPastesPrimary},
    {"wezterm-gui", kPastesPrimary},
    {"foot", kPastesPrimary},
    {"footclient", kPastesPrimary},
    {"tilix", kPastesPrimary},
    {"xfce4-terminal", kPastesPrimary},
    {"lxterminal", kPastesPrimary},
    {"mate-terminal", kPastesPrimary},
    {"roxterm", kPastesPrimary},
    {"terminology", kPastesPrimary},
    {"sakura", kPastesPrimary},
    {"tilda", kPastesPrimary},
    {"ghostty", kPastesPrimary},
    {"blackbox", kPastesPrimary},
    {"mlterm", kSelectionOnly},
    {"yakuake", kPastesClipboard},
    {"qterminal", kPastesPrimary},
    {"cool-retro-term", {KeyPaste::Nothing, KeyPaste::Clipboard, KeyPaste::Nothing}},
    {"tabby", kNotKnown},
    {"deepin-terminal", {kUnknown, KeyPaste::Clipboard, KeyPaste::Clipboard}},
    {"termite", kPastesPrimary},
    {"contour", kNotKnown},
    {"terminator", kPastesPrimary},
    {"guake", kPastesPrimary},
    {"io.elementary.terminal", {kUnknown, KeyPaste::Clipboard, KeyPaste::Primary}},
    {"eterm", kSelectionOnly},
    {"cosmic-term", kNotKnown},
    {"rio", kNotKnown},
    {"hyper", kNotKnown},
    {"zutty", kPastesPrimary},
}};

// Code editors, which run what is pasted into their built-in terminal.
constexpr std::array<std::string_view, 4> kLinuxCodeEditors{"code", "code-oss", "codium", "cursor"};

// Each row is an id and a display name; is_listed_app checks only the id column through
// matches_row, and only when kUseLinuxSupplement is set.
constexpr std::array<KnownApp, 9> kLinuxPasswordManagers{{
    {"keepassxc", "KeePassXC"},
    {"bitwarden", "Bitwarden"},
    {"1password", "1Password"},
    {"enpass", "Enpass"},
    {"proton-pass", "Proton Pass"},
    {"nordpass", "NordPass"},
    {"buttercup", "Buttercup"},
    {"pwsafe", "Password Safe"},
    {"seahorse", "Passwords and Keys"},
}};

// Unlike the other tables, these are compared by exact equality in is_linux_run_dialog, so neither
// case nor dot-suffixed ids are folded.
constexpr std::array<std::string_view, 6> kLinuxRunDialogs{
    "krunner", "xfce4-appfinder", "gmrun", "rofi", "dmenu", "lxqt-runner",
};

// A name's position is the SourceKind's underlying value: source_kind_name indexes by it and
// source_kind_from_name casts the index back, so the order must follow the enumerators' values.
constexpr std::array<std::string_view, 4> kSourceKindNames{"browser", "mail", "chat", "document"};

// Works for any range of rows with an id member, such as WatchedSource and KnownApp, and stops at
// the first match.
template <typename Rows>
bool matches_row(const Rows& rows, std::string_view id) {
  for (const auto& row : rows) {
    if (app_id_matches(row.id, id)) return true;
  }
  return false;
}

// A whole number that fits a signed 32-bit integer, with at most one sign.
bool is_icon_index(std::string_view text) {
  // Trimming comes first; a leading '+' is then removed by hand because std::from_chars accepts a
  // minus sign but not a plus, and the digit check rejects "+", "+-5" and "+ 5". Examples: " -3 "
  // and "+12" give true, "2147483648" fails as out of range, "12a" fails because parsing stops
  // short of the end, and "" fails.
  text = trim_white_space(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Leading quotes go only when start is true, trailing ones always, and every repeated quote on
// that side is removed, so ""a" with start true becomes a.
std::string_view strip_quotes(std::string_view text, bool start) {
  if (start) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

// at() throws std::out_of_range for a SourceKind value outside the four names rather than reading
// past the array.
std::string_view source_kind_name(SourceKind kind) { return kSourceKindNames.at(static_cast<std::size_t>(kind)); }

// Exact, case-sensitive comparison: "browser" gives the kind at index 0, "Browser" gives nullopt.
std::optional<SourceKind> source_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSourceKindNames.size(); ++i) {
    if (kSourceKindNames[i] == name) return static_cast<SourceKind>(i);
  }
  return std::nullopt;
}

// Each span views a namespace-scope constexpr array, so it stays valid for the whole run of the
// program.
std::span<const WatchedSource> watched_source_table() { return kWatchedSources; }
std::span<const std::string_view> command_target_table() { return kCommandTargets; }
std::span<const WatchedSource> linux_watched_sources() { return kLinuxWatchedSources; }
std::span<const LinuxTerminal> linux_terminals() { return kLinuxTerminals; }
std::span<const std::string_view> linux_code_editors() { return kLinuxCodeEditors; }
std::span<const KnownApp> linux_password_managers() { return kLinuxPasswordManagers; }
std::span<const std::string_view> linux_run_dialogs() { return kLinuxRunDialogs; }

// Does not test kUseLinuxSupplement itself; is_listed_app does that before calling it.
bool is_linux_run_dialog(std::string_view exe) {
  return std::find(kLinuxRunDialogs.begin(), kLinuxRunDialogs.end(), exe) != kLinuxRunDialogs.end();
}

// Matches when entry is a case-insensitive prefix of id that ends at id's end or at a dot.
// Example: entry "a.b" matches "A.B" and "a.b.c" but not "a.bc", because id[3] is 'c'. An empty
// entry, or one longer than id, never matches.
bool app_id_matches(std::string_view entry, std::string_view id) {
  if (entry.empty() || entry.size() > id.size()) return false;
  // Compare without allocating: lower-case the id's ASCII letters on the fly.
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (ascii_lower(id[i]) != entry[i]) return false;
  }
  return id.size() == entry.size() || id[entry.size()] == '.';
}

// Both overloads apply the same rule and return true at the first matching entry; one takes owned
// strings, the other views.
bool app_id_in_list(std::span<const std::string> list, std::string_view id) {
  for (const std::string& entry : list) {
    if (app_id_matches(entry, id)) return true;
  }
  return false;
}

bool app_id_in_list(std::span<const std::string_view> list, std::string_view id) {
  for (std::string_view entry : list) {
    if (app_id_matches(entry, id)) return true;
  }
  return false;
}

// Precedence runs removed, then added, then the built-in tables: an id in both choices.removed and
// choices.added is not watched, and a removed entry also hides a built-in row. Since removal uses
// the dot rule, removing "a.b" also unwatches "a.b.c".
bool is_watched_source(std::string_view id, const SourceChoices& choices) {
  if (app_id_in_list(choices.removed, id)) return false;
  if (app_id_in_list(choices.added, id)) return true;
  if (matches_row(kWatchedSources, id)) return true;
  return kUseLinuxSupplement && matches_row(kLinuxWatchedSources, id);
}

// Passes a default-constructed SourceChoices instead of any caller's choices, so the answer rests
// on the built-in tables. Password managers and run dialogs count only with kUseLinuxSupplement.
bool is_listed_app(std::string_view id) {
  if (is_command_target(id) || is_watched_source(id, SourceChoices{})) return true;
  return kUseLinuxSupplement && (matches_row(kLinuxPasswordManagers, id) || is_linux_run_dialog(id));
}

// Returns a copy of the first matching row, or nullopt at once when kUseLinuxSupplement is false,
// which also stops is_command_target from finding terminals then.
std::optional<LinuxTerminal> find_linux_terminal(std::string_view id) {
  if (!kUseLinuxSupplement) return std::nullopt;
  for (const LinuxTerminal& terminal : kLinuxTerminals) {
    if (app_id_matches(terminal.id, id)) return terminal;
  }
  return std::nullopt;
}

// Four tests, tried in order: the general table, a Linux terminal, a Linux code editor, and exact,
// case-sensitive equality with kExplorerAddressBarId, which gets no dot-prefix matching.
bool is_command_target(std::string_view id) {
  if (app_id_in_list(std::span<const std::string_view>(kCommandTargets), id)) return true;
  if (find_linux_terminal(id)) return true;
  if (kUseLinuxSupplement && app_id_in_list(std::span<const std::string_view>(kLinuxCodeEditors), id)) return true;
  return id == kExplorerAddressBarId;
}

// Example: "\"C:\\Apps\\Tool.EXE\",0" loses its opening quote; the text after the last comma is
// the icon index 0, so the part before it loses its closing quote and is C:\Apps\Tool.EXE. The
// part after the last slash or backslash lowers to tool.exe, giving ExePath{"tool.exe",
// "C:\\Apps\\Tool.EXE"} with the path's case kept. If the text after the last comma is no icon
// index, the comma stays in the path.
std::optional<ExePath> parse_exe_path(std::string_view text) {
  std::string_view cleaned = strip_quotes(trim_white_space(text), true);
  const std::size_t comma = cleaned.rfind(',');
  if (comma != std::string_view::npos && is_icon_index(cleaned.substr(comma + 1))) {
    cleaned = strip_quotes(cleaned.substr(0, comma), false);
  }
  const std::size_t slash = cleaned.find_last_of("\\/");
  const std::string name = to_lower_full(slash == std::string_view::npos ? cleaned : cleaned.substr(slash + 1));
  // A name that is just ".exe", that does not end in ".exe", or that is empty after a trailing
  // separator yields nullopt.
  if (name.size() <= 4 || !name.ends_with(".exe")) return std::nullopt;
  return ExePath{name, std::string(cleaned)};
}

}  // namespace kelo::core
