// Secret recognition, paste-risk rating and the built-in application lists.
#include <fmt/core.h>

#include <iostream>

#include "kelo/core/paste_risk.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/sources.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using namespace kelo::core;

// The choices as the settings store them (trimmed, lower case).
SourceChoices choices_from_args(const Args& args) {
  // Both lists are normalized, so " Foo " and "foo" count as the same ID.
  return SourceChoices{normalize_app_ids(args.values("--added")), normalize_app_ids(args.values("--removed"))};
}

// Returns a reference into args, which stays valid only as long as args does.
const std::string& single_id(const Args& args, std::string_view usage) {
  if (args.positional().size() != 1) fail(std::string("usage: ") + std::string(usage));
  return args.positional()[0];
}

// Classifies all of standard input at once and prints the kind name or "none".
int classify(const Args&) {
  const auto kind = classify_secret(read_stdin());
  std::cout << (kind ? secret_kind_name(*kind) : "none") << '\n';
  return 0;
}

int assess(const Args& args) {
  const std::string text = read_stdin();
  const std::optional<std::string> source = args.value("--source");
  // A missing --source is passed as nullopt, not as an empty string.
  const PasteRisk risk =
      assess_paste(text, source ? std::optional<std::string_view>(*source) : std::nullopt, choices_from_args(args));
  // The risk word is printed as 0x followed by eight zero-padded lowercase hex digits; for
  // example, 5 prints as 0x00000005.
  std::cout << fmt::format("0x{:08x}", risk.word) << '\n';
  return 0;
}

int command_target(const Args& args) {
  std::cout << (is_command_target(single_id(args, "command-target ID")) ? "true" : "false") << '\n';
  return 0;
}

int watched(const Args& args) {
  const std::string& id = single_id(args, "watched ID [--added ID]... [--removed ID]...");
  std::cout << (is_watched_source(id, choices_from_args(args)) ? "true" : "false") << '\n';
  return 0;
}

int exe_path(const Args& args) {
  // A parsed text prints its name and path separated by a tab. Anything else prints "none".
  const auto parsed = parse_exe_path(single_id(args, "parse-exe-path TEXT"));
  if (parsed) {
    std::cout << parsed->name << '\t' << parsed->path << '\n';
  } else {
    std::cout << "none\n";
  }
  return 0;
}

// classify-secret and assess-paste read standard input and do not check positional words.
const Registration kClassify({"classify-secret", "< text", {}, classify});
const Registration kAssess(
    {"assess-paste", "[--source ID] [--added ID]... [--removed ID]... < text", {"--source", "--added", "--removed"}, assess});
const Registration kTarget({"command-target", "ID", {}, command_target});
const Registration kWatched({"watched", "ID [--added ID]... [--removed ID]...", {"--added", "--removed"}, watched});
const Registration kExePath({"parse-exe-path", "TEXT", {}, exe_path});

}  // namespace
}  // namespace kelo::probe
