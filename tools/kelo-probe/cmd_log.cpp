// Log commands: cleaning a text and appending a line to a log folder.
#include <iostream>

#include "base/log.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

int sanitize(const Args& args) {
  if (!args.positional().empty()) fail("usage: sanitize < text");
  std::cout << desktop::sanitize_log_text(read_stdin()) << '\n';
  return 0;
}

int log(const Args& args) {
  if (args.positional().size() != 2) fail("usage: log DIR TEXT");
  desktop::write_log(args.positional()[0], args.positional()[1]);
  return 0;
}

const Registration kSanitize({"sanitize", "< text", {}, sanitize});
const Registration kLog({"log", "DIR TEXT", {}, log});

}  // namespace
}  // namespace kelo::probe
