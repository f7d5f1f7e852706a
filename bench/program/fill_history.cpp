// Prepares a data folder for the program benchmark: "history.key" under the
// Secret Service (as the program keeps it), a "kelo.db" of N clips of real
// text, and a "config.json" with the main hotkey the benchmark presses.
//
//   kelo_bench_fill DATA_HOME CONFIG_HOME N HOTKEY
//
// DATA_HOME and CONFIG_HOME are the XDG folders the program will be started
// with; the history goes where the program looks for it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/private_files.hpp"
#include "base/process_start.hpp"
#include "state/app_context.hpp"
#include "state/config.hpp"
#include "state/history_key.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/store.hpp"
#include "linux_system.hpp"
#include "real_text.hpp"

namespace {

using namespace kelo;

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "kelo_bench_fill: " << message << '\n';
  std::exit(1);
}

// Applications a person copies from, in turn.
constexpr const char* kSources[][2] = {
    {"Firefox", "firefox"}, {"XTerm", "xterm"}, {"Visual Studio Code", "code"}, {"Thunderbird", "thunderbird"},
    {"LibreOffice Writer", "soffice.bin"}, {"GNOME Terminal", "gnome-terminal-server"}, {"Chromium", "chromium"},
};

}  // namespace

int main(int argc, char** argv) {
  desktop::start_private_process();
  if (argc != 5) fail("usage: kelo_bench_fill DATA_HOME CONFIG_HOME N HOTKEY");
  const std::filesystem::path data = std::filesystem::path(argv[1]) / desktop::kAppIdentifier;
  const std::filesystem::path config_dir = std::filesystem::path(argv[2]) / desktop::kAppIdentifier;
  const std::size_t count = std::stoul(argv[3]);
  for (const auto& folder : {data, config_dir}) {
    if (auto error = desktop::create_private_folders(folder)) fail("cannot create " + folder.string());
  }
  desktop::Config config = desktop::make_default_config();
  config.hotkey = argv[4];
  config.check_updates = false;
  if (!desktop::save_config(config, config_dir / desktop::kConfigFileName)) fail("cannot write config.json");

  platform::linux_desktop::LinuxSystem system;
  auto key = desktop::load_history_key(data, system);
  if (!key) fail(key.error().text);
  auto history = core::open_history(data / desktop::kDatabaseFileName, core::derive_vault_keys(*key),
                                    desktop::clone_settings(config.capture));
  if (!history) fail(history.error().message());

  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string>& texts = bench::real_text_clips(count);
  if (texts.size() < count) fail("only " + std::to_string(texts.size()) + " distinct clips of text on this machine");
  const auto read = std::chrono::steady_clock::now();
  // Newest first, a minute apart: within the default retention.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::size_t bytes = 0;
  {
    auto transaction = core::Transaction::begin(history->store.connection);
    if (!transaction) fail("cannot begin a transaction");
    for (std::size_t i = 0; i < texts.size(); ++i) {
      core::Clip clip;
      clip.text = texts[i];
      clip.source_app = kSources[i % std::size(kSources)][0];
      clip.source_bundle = kSources[i % std::size(kSources)][1];
      clip.used_at = clip.created_at = now - static_cast<std::int64_t>(i) * 50'000 - 60'000;
      bytes += clip.text.size();
      if (auto stored = core::insert_clip_row(history->store, clip, std::nullopt); !stored) {
        fail(stored.error().message());
      }
    }
    if (!transaction->commit()) fail("cannot commit");
  }
  const auto written = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("filled %zu clips, %zu bytes of text (mean %zu B), read %lld ms, written %lld ms\n", texts.size(), bytes,
              texts.empty() ? 0 : bytes / texts.size(), static_cast<long long>(ms(read - started)),
              static_cast<long long>(ms(written - read)));
  return 0;
}
