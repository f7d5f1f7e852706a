#pragma once
// A real history on disk in a temporary folder, reopened to see what the
// database holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::core::testing {

inline Vault test_vault() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return derive_vault_keys(Key32(key));
}

// 2027-01-01T00:00:00Z: within the counted usage days.
inline constexpr std::int64_t kNow = 1'798'761'600'000;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("kelo-history-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    open(default_settings());
  }
  void TearDown() override {
    history_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path db_path() const { return dir_ / "kelo.db"; }

  void open(Settings settings) {
    history_.reset();
    auto opened = open_history(db_path(), test_vault(), std::move(settings));
    ASSERT_TRUE(opened) << opened.error().message();
    history_.emplace(std::move(*opened));
  }

  History& history() { return *history_; }
  Settings& settings() { return history_->settings; }

  // The clips as the database holds them (a second connection).
  std::vector<Clip> stored_clips() {
    auto other = open_history(db_path(), test_vault(), default_settings());
    EXPECT_TRUE(other) << other.error().message();
    return other ? other->clips : std::vector<Clip>{};
  }
  std::optional<Clip> stored_clip(std::int64_t id) {
    for (Clip& clip : stored_clips()) {
      if (clip.id == id) return clip;
    }
    return std::nullopt;
  }
  const Clip* clip(std::int64_t id) {
    for (const Clip& c : history_->clips) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  static CaptureInput text_input(std::string text, std::optional<std::string> bundle = std::nullopt) {
    CaptureInput input;
    input.text = std::move(text);
    if (bundle) {
      input.source_app = bundle->substr(0, bundle->find('.'));
      input.source_bundle = std::move(bundle);
    }
    return input;
  }

  CaptureOutcome capture(CaptureInput input, std::int64_t now = kNow, bool append = false) {
    auto outcome = record_capture(*history_, std::move(input), now, append);
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome ? *outcome : CaptureOutcome{};
  }
  CaptureOutcome capture_text(std::string text, std::int64_t now = kNow,
                              std::optional<std::string> bundle = std::nullopt) {
    return capture(text_input(std::move(text), std::move(bundle)), now);
  }

  std::filesystem::path dir_;
  std::optional<History> history_;
};

}  // namespace kelo::core::testing
