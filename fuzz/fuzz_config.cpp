// libFuzzer target: the configuration reader on any bytes. A record it
// accepts must survive a round trip through the file form unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/config.hpp"
#include "state/config_values.hpp"
#include "base/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = parse_strict_json(text, RepeatedKeys::Keep);
  if (!document) return 0;
  auto config = read_config_value(*document);
  if (!config) return 0;
  auto again = parse_strict_json(config_pretty_text(*config), RepeatedKeys::Keep);
  if (!again) __builtin_trap();
  auto reread = read_config_value(*again);
  if (!reread || !(*reread == *config)) __builtin_trap();
  return 0;
}
