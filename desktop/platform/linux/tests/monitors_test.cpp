// The monitors the desktop reports: the GTK shell's snapshot in physical
// pixels with the scale GDK runs at, read from any thread, and the whole
// screen at scale 1 where no GTK shell runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "linux_platform.hpp"

// Memory the font and JavaScript libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace kelo::platform::linux_desktop {
namespace {

// Xvfb runs one 1280x800 screen (scripts/with-xvfb).
const Rect kScreen{0, 0, 1280, 800};

TEST(Monitors, GtkShellReportsPhysicalPixelsAndTheScale) {
  ::setenv("GDK_SCALE", "2", 1);  // read once, when GTK starts
  auto platform = LinuxPlatform::open_gtk();
  ASSERT_TRUE(platform) << platform.error();
  Desktop& desktop = (*platform)->platform().desktop;

  const Monitor expected{kScreen, kScreen, 2.0};
  auto all = desktop.monitors();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::vector<Monitor>{expected});

  // Workers read the snapshot without the main loop running.
  auto from_worker = std::async(std::launch::async, [&] {
    return std::pair{desktop.monitors().value_or(std::vector<Monitor>{}), desktop.monitor_at({1279.5, 799.5})};
  }).get();
  EXPECT_EQ(from_worker.first, std::vector<Monitor>{expected});
  EXPECT_EQ(from_worker.second, expected);

  struct Case {
    Point point;
    bool inside;
  };
  for (const Case& c : {Case{{0, 0}, true}, Case{{640, 400}, true}, Case{{1280, 400}, false},
                        Case{{-1, 0}, false}, Case{{100, 800}, false}}) {
    EXPECT_EQ(desktop.monitor_at(c.point).has_value(), c.inside) << c.point.x << "," << c.point.y;
  }
}

TEST(Monitors, WithoutTheGtkShellTheScreenIsOneMonitorAtScaleOne) {
  auto platform = LinuxPlatform::open();
  ASSERT_TRUE(platform) << platform.error();
  auto all = (*platform)->platform().desktop.monitors();
  ASSERT_TRUE(all);
  const Monitor whole{kScreen, kScreen, 1.0};
  EXPECT_EQ(*all, std::vector<Monitor>{whole});
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
