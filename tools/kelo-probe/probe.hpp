#pragma once
// The developer probe: one command per family file, one result per line,
// text input on stdin, exit 1 with the error message on stderr on failure.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/vault.hpp"

namespace kelo::probe {

class Args {
 public:
  Args(int argc, char** argv, const std::vector<std::string_view>& value_options);

  const std::vector<std::string>& positional() const { return positional_; }
  std::optional<std::string> value(std::string_view option) const;
  // Every value of an option given more than once, in order.
  std::vector<std::string> values(std::string_view option) const;
  std::string required(std::string_view option) const;
  bool flag(std::string_view option) const;
  std::optional<long long> integer(std::string_view option) const;

 private:
  std::vector<std::string> positional_;
  std::multimap<std::string, std::string, std::less<>> values_;
  std::vector<std::string> flags_;
};

struct Command {
  std::string_view name;
  std::string_view usage;
  std::vector<std::string_view> value_options;
  int (*run)(const Args& args);
};

// A static Registration in a cmd_*.cpp file adds its command.
struct Registration {
  explicit Registration(Command command);
};

[[noreturn]] void fail(std::string_view message);
std::string read_stdin();
void write_stdout(std::string_view bytes);
core::Key32 parse_key_hex(std::string_view hex);
// The key given with --key-hex.
core::Key32 key_from_args(const Args& args);
long long parse_integer(std::string_view text);

}  // namespace kelo::probe
