/*
 * Finds an application id for a process whose image is a known interpreter. options_of matches the
 * image name to a family followed by an optional version and gives that interpreter's Options.
 * find_script walks the arguments with those Options, skipping options and their values, until it
 * reaches the first script argument or an option that makes the program inline. script_name trims
 * the script to its file name without a known ending. clean_app_id limits the result to a
 * lower-case id. interpreted_app_id uses the window class only when there is no usable script name
 * or the name is generic.
 */
#include "clipboard/interpreted_app.hpp"

#include <algorithm>
#include <array>

namespace kelo::desktop {

namespace {

using Words = std::span<const std::string_view>;

// How an interpreter reads its options, as far as finding the script goes.
struct Options {
  Words value{};    // the option's value follows: the next argument, or after "=" (or the rest of a cluster)
  Words code{};     // the program is inline or read from standard input: no script
  Words name{};     // the option's value names the program: python -m, java -jar
  char name_cut = '\0';             // a named module is cut before this character (to its package)
  std::string_view attached{};      // short options whose value is only the rest of their cluster
  bool clusters = false;            // short options combine: "-Bc" is "-B -c"
  bool plus = false;                // "+o" is an option too (shells)
};

constexpr std::array<std::string_view, 3> kPythonValue{"-W", "-X", "--check-hash-based-pycs"};
constexpr std::array<std::string_view, 1> kPythonCode{"-c"};
constexpr std::array<std::string_view, 1> kPythonName{"-m"};
// Python: "-m pkg.mod" names a module, and name_cut '.' keeps only "pkg" as the id.
constexpr Options kPython{.value = kPythonValue, .code = kPythonCode, .name = kPythonName, .name_cut = '.',
                          .clusters = true};

constexpr std::array<std::string_view, 1> kPerlValue{"-I"};
constexpr std::array<std::string_view, 2> kPerlCode{"-e", "-E"};
// Perl: a letter from `attached`, as in "-Mstrict", takes the rest of its cluster as its value. It
// ends the cluster scan without consuming the next argument.
constexpr Options kPerl{.value = kPerlValue, .code = kPerlCode, .attached = "MmixCdDV", .clusters = true};

constexpr std::array<std::string_view, 4> kRubyValue{"-I", "-r", "-C", "-E"};
constexpr std::array<std::string_view, 1> kRubyCode{"-e"};
constexpr Options kRuby{.value = kRubyValue, .code = kRubyCode, .attached = "ixKWTF", .clusters = true};

constexpr std::array<std::string_view, 10> kNodeValue{"-r", "--require", "--import", "--loader", "--experimental-loader",
                                                      "-C", "--conditions", "--input-type", "--title", "--inspect-port"};
constexpr std::array<std::string_view, 4> kNodeCode{"-e", "--eval", "-p", "--print"};
// Without clusters, an unlisted short option such as "-xy" is skipped whole as one flag.
constexpr Options kNode{.value = kNodeValue, .code = kNodeCode};

constexpr std::array<std::string_view, 13> kJavaValue{
    "-cp",          "-classpath",    "--class-path",  "-p",         "--module-path", "--upgrade-module-path",
    "--add-modules", "--add-opens",  "--add-exports", "--add-reads", "--patch-module", "--limit-modules", "--source"};
constexpr std::array<std::string_view, 3> kJavaName{"-jar", "-m", "--module"};
// Java has no code options and no name_cut, so the value of "-jar" keeps its file name and is
// trimmed like a path.
constexpr Options kJava{.value = kJavaValue, .name = kJavaName};

constexpr std::array<std::string_view, 6> kShellValue{"-o", "+o", "-O", "+O", "--rcfile", "--init-file"};
constexpr std::array<std::string_view, 2> kShellCode{"-c", "-s"};
// For shells, "+o" counts as an option because `plus` is set. "-c" runs inline code and "-s" reads
// standard input, so neither names a script.
constexpr Options kShell{.value = kShellValue, .code = kShellCode, .clusters = true, .plus = true};

constexpr std::array<std::string_view, 1> kLuaValue{"-l"};
constexpr std::array<std::string_view, 1> kLuaCode{"-e"};
constexpr Options kLua{.value = kLuaValue, .code = kLuaCode};

constexpr std::array<std::string_view, 5> kPhpValue{"-c", "-d", "-z", "-t", "-S"};
constexpr std::array<std::string_view, 5> kPhpCode{"-r", "-a", "-R", "-B", "-E"};
constexpr std::array<std::string_view, 1> kPhpName{"-f"};
constexpr Options kPhp{.value = kPhpValue, .code = kPhpCode, .name = kPhpName};

constexpr std::array<std::string_view, 7> kTclValue{"-encoding", "-name",   "-display", "-geometry",
                                                    "-colormap", "-visual", "-use"};
// Tcl lists only value options, so every other dash argument is skipped as a flag.
constexpr Options kTcl{.value = kTclValue};

constexpr std::array<std::string_view, 5> kGjsValue{"-I", "--include-path", "--coverage-prefix", "--coverage-output",
                                                    "--jsversion"};
constexpr std::array<std::string_view, 2> kGjsCode{"-c", "--command"};
constexpr Options kGjs{.value = kGjsValue, .code = kGjsCode};

constexpr std::array<std::string_view, 1> kMonoValue{"--config"};
constexpr Options kMono{.value = kMonoValue};

// With empty Options every dash argument is a flag, and the first other argument is the script.
constexpr Options kElectron{};

struct Interpreter {
  std::string_view family;  // the image name without its version
  const Options* options;
};

// Several families share one Options, so "bash" and "zsh" parse arguments alike.
constexpr std::array<Interpreter, 23> kInterpreters{{
    {"python", &kPython}, {"pypy", &kPython},  {"perl", &kPerl},     {"ruby", &kRuby},      {"node", &kNode},
    {"nodejs", &kNode},   {"java", &kJava},    {"sh", &kShell},      {"bash", &kShell},     {"dash", &kShell},
    {"zsh", &kShell},     {"ksh", &kShell},    {"mksh", &kShell},    {"lua", &kLua},        {"luajit", &kLua},
    {"php", &kPhp},       {"tclsh", &kTcl},    {"wish", &kTcl},      {"gjs", &kGjs},        {"gjs-console", &kGjs},
    {"mono", &kMono},     {"mono-sgen", &kMono}, {"electron", &kElectron},
}};

// Script endings dropped from a name ("install.sh" is "install").
constexpr std::array<std::string_view, 19> kScriptEndings{".py",  ".pyw", ".pyz", ".pyc", ".pl",   ".rb",  ".js",
                                                          ".mjs", ".cjs", ".jar", ".java", ".sh",  ".bash", ".zsh",
                                                          ".tcl", ".lua", ".php", ".exe",  ".asar"};

// Script names that say less than the window's class.
constexpr std::array<std::string_view, 11> kGenericNames{"__main__", "main",   "app",    "index",     "run", "start",
                                                         "launch",   "launcher", "cli", "bootstrap", "server"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_lower_or_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

// A version after the family's name: "3.11", "5.36.0", "-2.1.0-beta3"; or nothing.
bool is_version(std::string_view rest) {
  // An empty rest means the image name is exactly the family.
  if (rest.empty()) return true;
  if (rest.front() == '-') rest.remove_prefix(1);
  // A version must start with a digit: "python3.11" passes for "python", while "pythonista" fails
  // on 'i'.
  if (rest.empty() || !is_digit(rest.front())) return false;
  while (!rest.empty() && (is_digit(rest.front()) || rest.front() == '.')) rest.remove_prefix(1);
  if (rest.empty()) return true;
  // A release tag: "-beta3".
  return rest.size() > 1 && rest.front() == '-' &&
         std::all_of(rest.begin() + 1, rest.end(), [](char c) { return is_lower_or_digit(c) || c == '.'; });
}

const Options* options_of(std::string_view image_name) {
  // The longest family that fits: "gjs-console" before "gjs".
  const Interpreter* best = nullptr;
  for (const Interpreter& interpreter : kInterpreters) {
    // The image name must begin with the family and the remainder must be a version. "shellcheck"
    // starts with "sh", but its remainder "ellcheck" fails, so it is no interpreter.
    if (!image_name.starts_with(interpreter.family) || !is_version(image_name.substr(interpreter.family.size()))) continue;
    if (!best || interpreter.family.size() > best->family.size()) best = &interpreter;
  }
  // No match means the image is not treated as an interpreter.
  return best ? best->options : nullptr;
}

bool has(Words words, std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); }

// `text` views either an argument or the resolved real path held by the caller.
struct Script {
  std::string_view text;
  bool named_by_option = false;  // the value of a name option (a module, a jar)
};

// The script the arguments name; none for inline code, standard input or no script.
std::optional<Script> find_script(const Options& options, std::span<const std::string> arguments) {
  // Starts at 1 because arguments[0] is the interpreter's own name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Gives the following argument as an option-named script, or none when the option is the last
    // argument.
    const auto next = [&]() -> std::optional<Script> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return Script{arguments[i + 1], true};
    };
    // "--" ends options, and the next argument is taken as a path, not as a named program.
    if (argument == "--") return i + 1 < arguments.size() ? std::optional(Script{arguments[i + 1]}) : std::nullopt;
    // A lone "-" or "+" is not an option. Without `plus`, "+x" is taken as a script name.
    const bool option = argument.size() > 1 && (argument.front() == '-' || (options.plus && argument.front() == '+'));
    if (!option) {
      if (argument == "-") return std::nullopt;  // standard input
      return Script{argument};
    }
    std::string_view word = argument;
    std::optional<std::string_view> value;
    // Only long options are split at "=": "--import=x" gives the word "--import", while "-W=x"
    // stays whole.
    if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
      word = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    if (has(options.code, word)) return std::nullopt;
    // "python -m http.server" gives "http.server", marked as named by an option. "--module=foo"
    // gives "foo" without consuming the next argument.
    if (has(options.name, word)) return value ? std::optional(Script{*value, true}) : next();
    if (has(options.value, word)) {
      // A value in a separate argument is skipped: "-W ignore" skips "ignore", while "--import=x"
      // skips nothing more.
      if (!value) ++i;
      continue;
    }
    // An unlisted option is taken as a flag with no value, so the next argument is still examined.
    if (!options.clusters || argument.starts_with("--") || argument.size() <= 2) continue;  // a flag
    // "-abc": each letter an option until one takes the rest as its value.
    for (std::size_t k = 1; k < argument.size(); ++k) {
      // The dash plus one letter: "-Bc" is tested as "-B", then "-c".
      const std::string letter{argument.front(), argument[k]};
      const std::string_view rest = argument.substr(k + 1);
      if (has(options.code, letter)) return std::nullopt;
      // "python -Bmpkg" gives "pkg" from the cluster, while "-Bm pkg" takes the next argument.
      if (has(options.name, letter)) return rest.empty() ? next() : std::optional(Script{rest, true});
      if (has(options.value, letter)) {
        // "perl -wI lib script.pl": "-w" passes, "-I" ends the cluster, "lib" is skipped and
        // "script.pl" is found.
        if (rest.empty()) ++i;
        break;
      }
      // "perl -Mstrict": 'M' is in `attached`, so "strict" is its value and scanning stops without
      // skipping an argument.
      if (options.attached.find(argument[k]) != std::string_view::npos) break;
    }
  }
  // Reached when every argument was an option or an option's value.
  return std::nullopt;
}

// The script's file name without its ending, or a named module's package.
std::string_view script_name(const Options& options, const Script& script) {
  std::string_view name = script.text;
  // "pkg.sub.mod" becomes "pkg". A name with no cut character stays whole because find gives npos.
  if (script.named_by_option && options.name_cut != '\0') name = name.substr(0, name.find(options.name_cut));
  // Keeps only what follows the last '/'.
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  for (std::string_view ending : kScriptEndings) {
    // The size test keeps a bare ".sh" from becoming empty. Only the first matching ending goes,
    // so "x.tar.sh" becomes "x.tar".
    if (name.size() > ending.size() && name.ends_with(ending)) {
      name.remove_suffix(ending.size());
      break;
    }
  }
  return name;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_interpreter(std::string_view image_name) { return options_of(image_name) != nullptr; }

std::optional<std::string> clean_app_id(std::string_view text) {
  // Empty text, or text over 64 bytes, gives none.
  if (text.empty() || text.size() > kMaxAppIdBytes) return std::nullopt;
  std::string id;
  id.reserve(text.size());
  for (const char c : text) {
    const char lower = ascii_lower(c);
    // The first character must be a letter or digit, and later ones may also be '.', '_', '+' or
    // '-'. Any other byte, non-ASCII included, rejects the whole text: "My_App" gives "my_app",
    // "_x" gives none.
    if (!is_lower_or_digit(lower) && (id.empty() || (lower != '.' && lower != '_' && lower != '+' && lower != '-'))) return std::nullopt;
    id.push_back(lower);
  }
  return id;
}

std::optional<std::string> interpreted_app_id(std::string_view image_name, std::span<const std::string> arguments,
                                              const std::function<std::string()>& window_class,
                                              const RealFile& real_file) {
  const Options* options = options_of(image_name);
  if (!options) return std::nullopt;
  std::optional<std::string> script;
  std::optional<std::string> real;
  if (auto found = find_script(*options, arguments)) {
    // A module name such as "pkg.mod" is not resolved as a file.
    const bool module = found->named_by_option && options->name_cut != '\0';  // a name, not a path
    // Only absolute paths are resolved, and the view then points into `real`, which lives to the
    // end of this function. A link resolving to ".../main.py" gives "main", which is generic.
    if (real_file && !module && found->text.starts_with('/') && (real = real_file(found->text))) found->text = *real;
    script = clean_app_id(script_name(*options, *found));
  }
  // The comparison runs after clean_app_id lower-cases, so "Main.py" gives "main" and counts as
  // generic.
  const bool generic =
      script && std::find(kGenericNames.begin(), kGenericNames.end(), *script) != kGenericNames.end();
  if (script && !generic) return script;
  // window_class is called only here, when the script name is missing, unusable or generic.
  if (auto from_class = clean_app_id(window_class())) return from_class;
  // The generic name, such as "main", is kept when the class gives no usable id; this may also be
  // none.
  return script;
}

}  // namespace kelo::desktop
