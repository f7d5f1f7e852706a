/*
 * Runs one probe command chosen by its first argument, or about when none is given, from a list
 * that static Registration objects fill before main starts. Args splits the words after the
 * command name into positional words, repeated option values and bare flags, given which options
 * of that command take a value. Helpers parse integers and hex keys, read stdin and write stdout.
 * fail ends the process with exit status 1 after printing its message to stderr.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "base/process_start.hpp"
#include "probe.hpp"

namespace kelo::probe {

namespace {
// A function-local static, so Registration constructors in other files can add to it during static
// initialization whatever the order of those files.
std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

}  // namespace

Registration::Registration(Command command) { commands().push_back(std::move(command)); }

Args::Args(int argc, char** argv, const std::vector<std::string_view>& value_options) {
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Everything after a lone -- is positional, even words that start with --; for example `a --
    // --wait` gives the positional words a and --wait.
    if (arg == "--") {
      for (++i; i < argc; ++i) positional_.emplace_back(argv[i]);
      break;
    }
    // A bare -- was caught above, so only longer words count as options; a single - or a word such
    // as -x stays positional.
    if (arg.size() > 2 && arg.starts_with("--")) {
      bool takes_value = false;
      for (auto name : value_options) takes_value = takes_value || name == arg;
      if (takes_value) {
        if (i + 1 >= argc) fail(arg + " needs a value");
        values_.emplace(arg, argv[++i]);
      } else {
        flags_.push_back(arg);
      }
      continue;
    }
    positional_.push_back(std::move(arg));
  }
}

std::optional<std::string> Args::value(std::string_view option) const {
  auto it = values_.find(option);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Args::values(std::string_view option) const {
  std::vector<std::string> out;
  auto [first, last] = values_.equal_range(option);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

std::string Args::required(std::string_view option) const {
  auto v = value(option);
  if (!v) fail(std::string(option) + " is required");
  return *v;
}

bool Args::flag(std::string_view option) const {
  for (const auto& f : flags_) {
    if (f == option) return true;
  }
  return false;
}

std::optional<long long> Args::integer(std::string_view option) const {
  auto v = value(option);
  if (!v) return std::nullopt;
  return parse_integer(*v);
}

long long parse_integer(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(s.c_str(), &end, 10);
  // Rejects empty text, trailing characters such as in 12a, and values outside long long, for
  // which strtoll sets errno to ERANGE.
  if (s.empty() || *end != '\0' || errno != 0) fail("not an integer: " + s);
  return n;
}

void fail(std::string_view message) {
  std::cerr << message << '\n';
  std::exit(1);
}

std::string read_stdin() {
  std::cin >> std::noskipws;
  return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
}

void write_stdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

core::Key32 parse_key_hex(std::string_view hex) {
  const auto bytes = core::hash_from_hex(hex);
  if (!bytes) fail("the key must be 64 hexadecimal digits");
  return core::Key32(*bytes);
}

core::Key32 key_from_args(const Args& args) { return parse_key_hex(args.required("--key-hex")); }

}  // namespace kelo::probe

int main(int argc, char** argv) {
  using namespace kelo::probe;
  kelo::desktop::start_private_process();
  const std::string_view name = argc > 1 ? argv[1] : "about";
  for (const Command& command : commands()) {
    if (command.name == name) {
      // Args skips the program and command names: for `kelo-probe x-window ROLE`, argc 3 gives
      // Args one word, ROLE.
      return command.run(Args(argc > 1 ? argc - 2 : 0, argv + 2, command.value_options));
    }
  }
  std::cerr << "unknown command: " << name << "\n";
  return 1;
}

namespace {
int about(const kelo::probe::Args&) {
  std::cout << "kelo-probe: developer probe of the Kelo history core\ncommands:\n";
  for (const auto& command : kelo::probe::commands()) {
    std::cout << "  " << command.name << ' ' << command.usage << '\n';
  }
  return 0;
}
const kelo::probe::Registration kAbout({"about", "", {}, about});
}  // namespace
