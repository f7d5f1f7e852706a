// libFuzzer target: the paste-risk rating of any text, from a watched
// source and from none. Rating never fails and depends only on its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelo/core/paste_risk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SourceChoices none;
  const PasteRisk plain = assess_paste(text, std::nullopt, none);
  if (!(assess_paste(text, std::nullopt, none) == plain)) __builtin_trap();
  (void)assess_paste(text, std::string_view("firefox"), none);
  (void)classify_command(text);
  return 0;
}
