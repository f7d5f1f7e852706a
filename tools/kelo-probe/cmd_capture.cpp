// Recording captures and reading the usage counters of a history database.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/usage.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using namespace kelo::core;

// The first positional word is the database path. Keys come from --key-hex and settings are the
// defaults. Any open error ends the run.
History open_or_fail(const Args& args) {
  if (args.positional().empty()) fail("the database path is required");
  auto history = open_history(args.positional()[0], derive_vault_keys(key_from_args(args)), default_settings());
  if (!history) fail(history.error().message());
  return std::move(*history);
}

// --now, in milliseconds, wins when given; for example, --now 1000 gives 1000. Otherwise the
// result is the wall clock in milliseconds since the Unix epoch.
std::int64_t now_from_args(const Args& args) {
  if (auto now = args.integer("--now")) return *now;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// With no path, the result is nullopt, so that format is left out. A path that cannot be opened
// fails instead of being skipped.
std::optional<Bytes> read_file(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) fail("cannot read " + *path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int capture(const Args& args) {
  History history = open_or_fail(args);
  const std::int64_t now = now_from_args(args);
  std::optional<Formatting> formatting;
  auto html = read_file(args.value("--html-file"));
  auto rtf = read_file(args.value("--rtf-file"));
  // Formatting is set when either file is given, and the other side stays nullopt. For example,
  // only --html-file gives Formatting{html, nullopt}.
  if (html || rtf) formatting = Formatting{std::move(html), std::move(rtf)};

  // Index 0 is the database, so texts start at 1. "capture DB a b" records two captures with the
  // same timestamp and the same options.
  for (std::size_t i = 1; i < args.positional().size(); ++i) {
    CaptureInput input;
    input.text = args.positional()[i];
    input.source_app = args.value("--source-app");
    input.source_bundle = args.value("--source-bundle");
    // The formatting is copied into each input because it is reused on every iteration.
    input.formatting = formatting;
    input.concealed = args.flag("--concealed");
    input.transient = args.flag("--transient");
    auto outcome = record_capture(history, std::move(input), now, args.flag("--append"));
    if (!outcome) fail(outcome.error().message());
    if (outcome->is_stored()) {
      std::cout << capture_result_name(outcome->result) << ' ' << outcome->clip_id << '\n';
    } else {
      std::cout << "skipped " << skip_reason_name(outcome->reason) << '\n';
    }
  }
  return 0;
}

int usage_days(const Args& args) {
  History history = open_or_fail(args);
  // Unlike capture, --now is required here. Each day is printed as one JSON object per line.
  auto days = sum_usage_by_day(history.store, parse_integer(args.required("--now")));
  if (!days) fail(days.error().message());
  for (const UsageDay& day : *days) std::cout << nlohmann::ordered_json(day).dump() << '\n';
  return 0;
}

const Registration kCapture({"capture",
                             "DB --key-hex HEX64 [--now MS] [--source-app NAME] [--source-bundle ID] [--append] "
                             "[--concealed] [--transient] [--html-file F] [--rtf-file F] TEXT...",
                             {"--key-hex", "--now", "--source-app", "--source-bundle", "--html-file", "--rtf-file"},
                             capture});
const Registration kUsageDays({"usage-days", "DB --key-hex HEX64 --now MS", {"--key-hex", "--now"}, usage_days});

}  // namespace
}  // namespace kelo::probe
