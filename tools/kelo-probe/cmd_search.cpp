// Matching, text kinds and search commands.
#include <iostream>

#include "kelo/core/matcher.hpp"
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

const Registration kFuzzy({"fuzzy", "--text T PATTERN", {"--text"}, fuzzy});
const Registration kClassify({"classify-text", "< text", {}, classify});

}  // namespace
}  // namespace kelo::probe
