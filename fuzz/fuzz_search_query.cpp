// libFuzzer target: the page's scope form and the typed search query, with
// the matcher scoring the query's free words against a haystack. The input
// is split at its first NUL: query, then haystack; the whole input is also
// read as a scope.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelo/core/matcher.hpp"
#include "kelo/core/search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)read_scope(input);

  const std::size_t split = input.find('\0');
  const std::string_view query = input.substr(0, split);
  const std::string_view haystack = split == std::string_view::npos ? query : input.substr(split + 1);
  const SearchFilter filter = parse_search_query(query);
  const Pattern pattern = Pattern::parse(filter.text);
  Matcher matcher;
  const auto score = matcher.score(pattern, haystack);
  // Scoring is a pure function of pattern and text: a second matcher agrees.
  Matcher fresh;
  if (fresh.score(pattern, haystack) != score) __builtin_trap();
  (void)search_threshold(filter.text);
  return 0;
}
