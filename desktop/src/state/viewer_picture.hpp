#pragma once
// The picture the viewer window shows.

#include <cstdint>
#include <string>

namespace kelo::desktop {

struct ViewerPicture {
  std::int64_t id = 0;  // the clip
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes = 0;  // size of the PNG
  std::string key{};        // 16 hex digits, as the picture scheme expects
  bool operator==(const ViewerPicture&) const = default;
};

}  // namespace kelo::desktop
