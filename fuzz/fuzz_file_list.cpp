// libFuzzer target: clipboard file lists (DROPFILES) of any shape. Whatever
// list is read must survive a round trip through the writer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/file_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto paths = kelo::desktop::read_dropfiles(std::span(data, size));
  for (const auto& path : paths) {
    if (path.empty() || path.find('\0') != std::string::npos) __builtin_trap();
  }
  if (kelo::desktop::read_dropfiles(kelo::desktop::build_dropfiles(paths)) != paths) __builtin_trap();
  return 0;
}
