#pragma once
// The program started on the simulated desktop with helpers for the popup's
// commands: clips put straight into the history, a paste target in front, and
// calls answered as the page sees them.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "state/app.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "history_fixture.hpp"
#include "kelo/core/usage.hpp"
#include "paste/paste_targets.hpp"
#include "program_fixture.hpp"

namespace kelo::test {

class PopupFixture : public ProgramFixture {
 protected:
  // Every worker asleep first, so a test can count on one more sleeper.
  void SetUp() override {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(sim().clock().wait_for_sleepers(kSleepingWorkers));
  }

  std::int64_t now() { return sim().clock().now_ms(); }

  // A stored text clip; `edit` changes it before it is stored.
  template <class Edit = void (*)(core::Clip&)>
  std::int64_t add_text(std::string text, std::optional<std::string> bundle = std::nullopt,
                        Edit edit = [](core::Clip&) {}) {
    core::Clip clip = text_clip(std::move(text), now());
    clip.source_bundle = std::move(bundle);
    edit(clip);
    return add_stored(*state().history.lock(), std::move(clip));
  }

  // A stored picture clip with its sealed file.
  std::int64_t add_picture(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0x80);
    const auto png = desktop::encode_png_rgba(width, height, rgba);
    EXPECT_TRUE(png.has_value());
    const core::Hash32 hash = core::keyed_hash(state().vault, *png);
    EXPECT_TRUE(desktop::write_sealed_file(state().images_dir(), desktop::picture_file_name(hash), state().vault,
                                           core::FieldKind::Picture, *png));
    core::Clip clip = text_clip("", now());
    clip.image = core::ImageInfo{hash, width, height, static_cast<std::uint32_t>(png->size())};
    return add_stored(*state().history.lock(), std::move(clip));
  }

  // An application in front, recorded as the popup's paste target.
  platform::sim::SimApp open_target(std::string image_path, bool elevated = false) {
    return open_target(platform::sim::SimProcess{.image_path = std::move(image_path), .elevated = elevated});
  }
  platform::sim::SimApp open_target(platform::sim::SimProcess process) {
    const platform::sim::SimApp target = sim().launch(std::move(process));
    desktop::record_paste_target(app());
    return target;
  }

  std::pair<bool, std::string> call(std::string_view command, std::string args = "{}",
                                    std::string_view label = "popup") {
    platform::sim::SimAnswer answer = shell().invoke(label, command, std::move(args));
    EXPECT_TRUE(answer.wait());
    return {answer.ok(), answer.json()};
  }
  static std::pair<bool, std::string> ok(std::string json) { return {true, std::move(json)}; }
  static std::pair<bool, std::string> err(std::string_view message) {
    std::string json = "\"";
    json.append(message).push_back('"');
    return {false, std::move(json)};
  }

  const core::Clip* clip(std::int64_t id) { return state().history.lock()->find_clip(id); }
  bool has_clip(std::int64_t id) { return clip(id) != nullptr; }

  core::UsageCounters usage() {
    core::UsageCounters sum;
    auto hours = core::read_usage(state().history.lock()->store);
    EXPECT_TRUE(hours);
    for (const core::UsageHour& hour : hours.value_or(std::vector<core::UsageHour>{})) {
      sum.copied += hour.counters.copied;
      sum.pasted += hour.counters.pasted;
      sum.used += hour.counters.used;
    }
    return sum;
  }

  bool popup_visible() { return shell().window("popup").value_or(platform::sim::SimWebWindow{}).visible; }
};

}  // namespace kelo::test
