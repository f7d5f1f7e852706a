#pragma once
// Small value types shared by the platform interfaces.

#include <cstdint>
#include <memory>
#include <vector>

namespace kelo::platform {

using Bytes = std::vector<std::uint8_t>;
// Bytes that several holders read and none changes (a page file, a picture
// served to many requests); never copied to be handed on.
using SharedBytes = std::shared_ptr<const Bytes>;
inline SharedBytes share_bytes(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

// A native top-level or child window of any process. Opaque; never 0.
enum class WindowId : std::uint64_t {};

// Physical screen pixels.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Physical screen pixels: left, top, width, height.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool contains(Point p) const {
    return static_cast<double>(x) <= p.x && p.x < static_cast<double>(x) + width &&
           static_cast<double>(y) <= p.y && p.y < static_cast<double>(y) + height;
  }
  // The whole of `inner` lies within this one.
  bool encloses(const Rect& inner) const {
    return x <= inner.x && y <= inner.y &&
           static_cast<std::int64_t>(inner.x) + inner.width <= static_cast<std::int64_t>(x) + width &&
           static_cast<std::int64_t>(inner.y) + inner.height <= static_cast<std::int64_t>(y) + height;
  }
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect area{};       // the monitor's full area
  Rect work_area{};  // without task bars
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

}  // namespace kelo::platform
