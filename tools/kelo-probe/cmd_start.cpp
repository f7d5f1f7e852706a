// The start-up opening of the history, on the simulated desktop's key
// protector (its per-user secret kept in the data folder, for the probe only).
#include <iostream>

#include "state/history_key.hpp"
#include "base/private_files.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

constexpr std::string_view kProbeSecretName = "probe-protector.secret";

int start_history(const Args& args) {
  if (args.positional().size() != 2) fail("usage: start-history DATA_DIR UNSAVED_DIR");
  const std::filesystem::path data_dir = args.positional()[0];
  const std::filesystem::path unsaved_dir = args.positional()[1];
  if (std::error_code ec = desktop::create_private_folders(data_dir)) fail(ec.message());

  platform::sim::SimDesktop sim;
  if (auto kept = sim.system().keep_secret_in(data_dir / kProbeSecretName); !kept) fail(kept.error().text);
  platform::SystemClock clock;
  auto opened = desktop::open_start_history(data_dir, unsaved_dir, desktop::make_default_config(), sim.system(),
                                            clock);
  if (!opened) fail(opened.error().message());
  if (opened->saved) {
    std::cout << "saved=1 clips=" << opened->history.clips.size()
              << " unreadable=" << opened->history.store.unreadable << '\n';
  } else {
    std::cout << "saved=0 reason=" << opened->memory_reason << '\n';
  }
  return 0;
}

const Registration kStartHistory({"start-history", "DATA_DIR UNSAVED_DIR", {}, start_history});

}  // namespace
}  // namespace kelo::probe
