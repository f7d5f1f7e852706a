#pragma once
// The program's shared state over a real history in a temporary data folder,
// on the simulated desktop with its manual clock. The test thread drives the
// clock.

#include <memory>

#include "state/app_state.hpp"
#include "history_fixture.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"

namespace kelo::test {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    const core::Vault vault = vault_of(5);
    desktop::OpenedHistory opened{.history = open_test_history(temp_ / "kelo.db", vault),
                                  .images_dir = temp_ / "images",
                                  .icons_dir = temp_ / "icons",
                                  .vault = vault,
                                  .saved = true,
                                  .memory_reason = {},
                                  .set_aside = {}};
    state_ = std::make_unique<desktop::AppState>(desktop::AppState::Init{
        .config_path = temp_ / "config.json",
        .data_dir = temp_.path(),
        .opened_pictures_dir = temp_ / "opened-pictures",
        .opened = std::move(opened),
        .config = desktop::make_default_config(),
        .copy_hook_enabled = nullptr,
        .paste_hook_enabled = nullptr,
        .policy = {},
        .found_version = std::nullopt});
  }

  desktop::AppState& state() { return *state_; }
  platform::sim::ManualClock& clock() { return sim_.clock(); }

  TempFolder temp_;
  platform::sim::SimDesktop sim_;
  platform::Platform platform_ = sim_.platform();
  std::unique_ptr<desktop::AppState> state_;
};

}  // namespace kelo::test
