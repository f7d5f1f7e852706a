// Matching, text kinds and search commands.
#include <chrono>
#include <iostream>

#include "state/config.hpp"
#include "state/history_key.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/matcher.hpp"
#include "kelo/core/search.hpp"
#include "kelo/core/views.hpp"
#include "linux_system.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using namespace kelo::core;

int fuzzy(const Args& args) {
  if (args.positional().size() != 1) fail("usage: fuzzy --text T PATTERN");
  const std::string text = args.required("--text");
  Matcher matcher;
  const auto score = matcher.score(Pattern::parse(args.positional()[0]), text);
  if (score) {
    std::cout << "score " << *score << '\n';
  } else {
    std::cout << "no-match\n";
  }
  return 0;
}

int print_text_kind(const Args&) {
  std::cout << text_kind_name(classify_text(read_stdin())) << '\n';
  return 0;
}

constexpr std::string_view kSearchUsage =
    "usage: search DB --key-hex HEX64 [--now MS] [--scope JSON] QUERY\n"
    "       search --data DIR [--now MS] [--scope JSON] QUERY";

// The history of a data folder, under the key the desktop's key protection
// keeps (the Secret Service on Linux).
std::expected<History, std::string> open_data_folder_history(const std::filesystem::path& data_dir) {
  if (!std::filesystem::is_regular_file(data_dir / desktop::kHistoryKeyFileName)) {
    return std::unexpected("no stored history in " + data_dir.string());
  }
  platform::linux_desktop::LinuxSystem system;
  auto key = desktop::load_history_key(data_dir, system);
  if (!key) return std::unexpected(key.error().text);
  const desktop::Config config = desktop::load_config(data_dir / desktop::kConfigFileName);
  auto history = open_history(data_dir / desktop::kDatabaseFileName, derive_vault_keys(*key),
                              desktop::clone_settings(config.capture));
  if (!history) return std::unexpected(history.error().message());
  return std::move(*history);
}

std::expected<History, std::string> open_searched_history(const Args& args) {
  if (const auto data_dir = args.value("--data")) {
    if (args.positional().size() != 1) fail(kSearchUsage);
    return open_data_folder_history(*data_dir);
  }
  if (args.positional().size() != 2) fail(kSearchUsage);
  auto history = open_history(args.positional()[0], derive_vault_keys(key_from_args(args)), default_settings());
  if (!history) return std::unexpected(history.error().message());
  return std::move(*history);
}

int search(const Args& args) {
  auto history = open_searched_history(args);
  if (!history) fail(history.error());
  Scope scope;
  if (const auto json = args.value("--scope")) {
    auto read = read_scope(*json);
    if (!read) fail(read.error());
    scope = *read;
  }
  const std::int64_t now = args.integer("--now").value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::cout << clip_views_json(search_clips(*history, args.positional().back(), scope, now)) << '\n';
  return 0;
}

const Registration kSearch({"search", "(DB --key-hex HEX64 | --data DIR) [--now MS] [--scope JSON] QUERY",
                            {"--key-hex", "--data", "--now", "--scope"}, search});
const Registration kFuzzy({"fuzzy", "--text T PATTERN", {"--text"}, fuzzy});
const Registration kClassifyText({"classify-text", "< text", {}, print_text_kind});

}  // namespace
}  // namespace kelo::probe
