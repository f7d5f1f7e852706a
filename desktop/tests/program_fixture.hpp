#pragma once
// The whole program started on the simulated desktop: a home folder in a
// temporary folder, the application context, the entry's registrations and
// setup with its worker threads. Tests call commands as the pages do
// (sim().shell().invoke) and drive the clock; the workers stop at teardown.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <optional>

#include "state/app_context.hpp"
#include "app/entry.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "temp_folder.hpp"

namespace kelo::test {

class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() : sim_(platform::sim::SimDesktop::Options{.home = temp_.path()}) {
    auto context = desktop::build_app_context([](std::string_view) { return std::nullopt; });
    EXPECT_TRUE(context.has_value());
    if (context) context_ = std::move(*context);
  }

  ~ProgramFixture() override { stop(); }

  // The workers that sleep on the clock between passes: the watcher, the
  // sweep, the copy-key and paste-key hook threads, the update check and the
  // update policy.
  static constexpr std::size_t kSleepingWorkers = 6;

  // Starts the program; the exit code when the start ended early.
  std::optional<int> start() {
    auto started = desktop::start_program(sim_.platform(), context_, [this](desktop::AppState::Init init) -> desktop::AppState& {
      state_ = std::make_unique<desktop::AppState>(std::move(init));
      return *state_;
    });
    if (!started) return started.error();
    started_ = std::move(*started);
    sim_.run_pending();
    return std::nullopt;
  }

  // Stops the worker threads (they sleep on the simulated clock) and drops
  // what start-up made.
  void stop() {
    if (!started_) return;
    for (std::jthread& worker : started_->workers) worker.request_stop();
    // A worker that was busy during one step may go to sleep after it: keep
    // the clock moving until every worker has ended.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      for (std::jthread& worker : started_->workers) {
        if (worker.joinable()) worker.join();
      }
      joined = true;
    });
    while (!joined) {
      sim_.advance(1'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joiner.join();
    started_.reset();
  }

  desktop::App& app() { return *started_->app; }
  desktop::AppState& state() { return *state_; }
  platform::sim::SimDesktop& sim() { return sim_; }
  platform::sim::SimShell& shell() { return sim_.shell(); }
  std::filesystem::path data_dir() const { return temp_ / "AppData" / "Roaming" / desktop::kAppIdentifier; }
  std::filesystem::path local_dir() const { return temp_ / "AppData" / "Local" / desktop::kAppIdentifier; }

  TempFolder temp_;
  platform::sim::SimDesktop sim_;
  desktop::AppContext context_{};
  std::unique_ptr<desktop::AppState> state_{};
  std::unique_ptr<desktop::StartedApp> started_{};
};

}  // namespace kelo::test
