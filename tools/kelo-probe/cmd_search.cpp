// Matching, text kinds and search commands.
#include <chrono>
#include <iostream>

#include "kelo/core/history.hpp"
#include "kelo/core/matcher.hpp"
#include "kelo/core/search.hpp"
#include "kelo/core/views.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using namespace kelo::core;

int fuzzy(const Args& args) {
  if (args.positional().size() != 1) fail("usage: fuzzy --text T PATTERN");
  const std::string text = args.required("--text");
  Matcher matcher;
  const auto score = matcher.score(Pattern::parse(args.positional()[0]), text);
  if (score) {
    std::cout << "score " << *score << '\n';
  } else {
    std::cout << "no-match\n";
  }
  return 0;
}

int classify(const Args&) {
  std::cout << text_kind_name(classify_text(read_stdin())) << '\n';
  return 0;
}

int search(const Args& args) {
  if (args.positional().size() != 2) fail("usage: search DB --key-hex HEX64 [--now MS] [--scope JSON] QUERY");
  const Vault vault = derive_vault_keys(key_from_args(args));
  Scope scope;
  if (const auto json = args.value("--scope")) {
    auto read = read_scope(*json);
    if (!read) fail(read.error());
    scope = *read;
  }
  const std::int64_t now = args.integer("--now").value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto history = open_history(args.positional()[0], vault, default_settings());
  if (!history) fail(history.error().message());
  std::cout << clip_views_json(search_clips(*history, args.positional()[1], scope, now)) << '\n';
  return 0;
}

const Registration kSearch({"search", "DB --key-hex HEX64 [--now MS] [--scope JSON] QUERY",
                            {"--key-hex", "--now", "--scope"}, search});
const Registration kFuzzy({"fuzzy", "--text T PATTERN", {"--text"}, fuzzy});
const Registration kClassify({"classify-text", "< text", {}, classify});

}  // namespace
}  // namespace kelo::probe
