// The web-service client, the updater and the usage report against a real
// server: a POST, a policy fetch into a data folder, an update check, an
// installation, and sending, withdrawing and previewing usage reports.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include "state/app_state.hpp"
#include "state/history_key.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "probe.hpp"
#include "service/api_client.hpp"
#include "service/update_check.hpp"
#include "service/update_policy.hpp"
#include "service/usage_report.hpp"

namespace kelo::probe {
namespace {

desktop::HttpOptions http_options(const Args& args) {
  desktop::HttpOptions options;
  if (auto ca = args.value("--cacert")) options.ca_file = *ca;
  return options;
}

desktop::UpdaterSettings updater_settings(const Args& args, std::string origin) {
  return desktop::UpdaterSettings{.origin = std::move(origin),
                                  .public_key = args.value("--pubkey").value_or(""),
                                  .running_version = args.required("--running"),
                                  .http = http_options(args)};
}

std::string origin_argument(const Args& args, std::size_t count, std::string_view usage) {
  if (args.positional().size() != count) fail(usage);
  return args.positional()[0];
}

int api_post(const Args& args) {
  if (args.positional().size() != 2) fail("usage: api-post URL PATH [--cacert CA] < body.json");
  const auto body = nlohmann::json::parse(read_stdin(), nullptr, false);
  if (body.is_discarded()) fail("the body is not JSON");
  const auto client = desktop::make_api_client(args.positional()[0], "", http_options(args));
  const auto reply = desktop::post_json(client, args.positional()[1], body);
  if (reply) {
    std::cout << reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    std::cout << "error " << reply.error().code << '\n';
  }
  return 0;
}

// A throw-away folder for the in-memory history the shared state needs.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-probe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

int update_policy(const Args& args) {
  const std::string origin = origin_argument(args, 1, "usage: update-policy URL --data DIR --running V [--cacert CA]");
  const std::filesystem::path data_dir = args.required("--data");
  const std::string running = args.required("--running");
  ScratchFolder scratch;
  const desktop::Config config = desktop::make_default_config();
  auto opened = desktop::open_memory_history(scratch.path / "unsaved", config);
  if (!opened) fail(opened.error().message());

  auto stored = desktop::read_stored_update_files(data_dir, running);
  desktop::AppState state(desktop::AppState::Init{.config_path = data_dir / "config.json",
                                                  .data_dir = data_dir,
                                                  .opened_pictures_dir = scratch.path / "opened-pictures",
                                                  .opened = std::move(*opened),
                                                  .config = config,
                                                  .copy_hook_enabled = nullptr,
                                                  .paste_hook_enabled = nullptr,
                                                  .policy = std::move(stored.policy),
                                                  .found_version = std::move(stored.found_version)});
  platform::sim::SimDesktop sim;
  platform::SystemClock clock;
  desktop::UpdateEnv env{.state = state,
                         .shell = sim.shell(),
                         .system = sim.system(),
                         .clock = clock,
                         .app_id = "",
                         .updater = updater_settings(args, origin),
                         .service_http = http_options(args),
                         .service_origin = origin,
                         .spawn = [](std::function<void()> job) { job(); }};
  if (auto failed = desktop::fetch_update_policy(env)) {
    std::cout << "failed: " << *failed << '\n';
    return 0;
  }
  std::cout << desktop::write_update_notice(desktop::compute_update_notice(env)) << '\n';
  return 0;
}

int update_check(const Args& args) {
  const std::string origin =
      origin_argument(args, 1, "usage: update-check URL --pubkey LINE --running V [--cacert CA]");
  const auto found = desktop::check_signed_update(updater_settings(args, origin));
  if (!found) {
    std::cout << "failed: " << found.error() << '\n';
  } else if (*found) {
    std::cout << "update " << (*found)->version << '\n';
  } else {
    std::cout << "none\n";
  }
  return 0;
}

int update_install(const Args& args) {
  const std::string origin = origin_argument(
      args, 1, "usage: update-install URL --pubkey LINE --running V --target FILE [--cacert CA] [--restart]");
  const std::filesystem::path target = args.required("--target");
  const desktop::UpdaterSettings settings = updater_settings(args, origin);
  const auto found = desktop::check_signed_update(settings);
  if (!found || !*found) {
    std::cout << "failed: " << (found ? std::string("no update available") : found.error()) << '\n';
    return 0;
  }
  const auto progress = [](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    std::cout << "progress " << downloaded << ' ' << (total ? std::to_string(*total) : "null") << '\n';
  };
  if (auto installed = desktop::install_signed_update(**found, settings, target, progress); !installed) {
    std::cout << "failed: " << installed.error() << '\n';
    return 0;
  }
  std::cout << "installed " << (*found)->version << std::endl;
  if (args.flag("--restart")) {
    std::cout << "failed: " << desktop::exec_process_image({.executable = target, .args = {target.string()}}) << '\n';
  }
  return 0;
}

// A history database in a shared state on the simulated desktop, its clock
// at --now, for the usage commands. The token comes from --token-file (its
// first line), never from the command line.
class UsageProbe {
 public:
  explicit UsageProbe(const Args& args, std::string origin = {}) {
    if (args.positional().empty()) fail("the database path is required");
    const core::Vault vault = core::derive_vault_keys(key_from_args(args));
    auto history = core::open_history(args.positional()[0], vault, core::default_settings());
    if (!history) fail(history.error().message());
    if (auto now = args.integer("--now")) sim_.clock().set_wall_ms(*now);
    state_ = std::make_unique<desktop::AppState>(desktop::AppState::Init{
        .config_path = scratch_.path / "config.json",
        .data_dir = scratch_.path,
        .opened_pictures_dir = scratch_.path / "opened-pictures",
        .opened = desktop::OpenedHistory{.history = std::move(*history),
                                         .images_dir = scratch_.path / "images",
                                         .icons_dir = scratch_.path / "icons",
                                         .vault = vault,
                                         .saved = true,
                                         .memory_reason = {},
                                         .set_aside = {}},
        .config = desktop::make_default_config(),
        .copy_hook_enabled = nullptr,
        .paste_hook_enabled = nullptr,
        .policy = {},
        .found_version = std::nullopt});
    if (auto file = args.value("--token-file")) {
      std::ifstream in(*file, std::ios::binary);
      if (!in) fail("cannot read the token file");
      std::string token;
      std::getline(in, token);
      if (token.ends_with('\r')) token.pop_back();
      if (!token.empty()) *state_->service_token.lock() = std::move(token);
    }
    env_ = std::make_unique<desktop::UpdateEnv>(desktop::UpdateEnv{.state = *state_,
                                                                   .shell = sim_.shell(),
                                                                   .system = sim_.system(),
                                                                   .clock = sim_.clock(),
                                                                   .app_id = "",
                                                                   .updater = {},
                                                                   .service_http = http_options(args),
                                                                   .service_origin = std::move(origin),
                                                                   .spawn = [](std::function<void()> job) { job(); }});
  }
  desktop::UpdateEnv& env() { return *env_; }

 private:
  ScratchFolder scratch_;
  platform::sim::SimDesktop sim_;
  std::unique_ptr<desktop::AppState> state_;
  std::unique_ptr<desktop::UpdateEnv> env_;
};

void print_count_or_error(std::string_view word, const std::expected<std::uint64_t, desktop::ApiError>& result) {
  if (result) {
    std::cout << word << ' ' << *result << '\n';
  } else {
    std::cout << "error " << result.error().code << '\n';  // an empty code keeps its space
  }
}

int usage_send(const Args& args) {
  if (args.positional().size() != 2 || !args.value("--now")) {
    fail("usage: usage-send DB URL --key-hex HEX64 --now MS [--cacert CA] [--token-file F]");
  }
  UsageProbe probe(args, args.positional()[1]);
  print_count_or_error("sent", desktop::send_usage_report(probe.env()));
  return 0;
}

int usage_delete(const Args& args) {
  if (args.positional().size() != 2) fail("usage: usage-delete DB URL --key-hex HEX64 [--cacert CA] [--token-file F]");
  UsageProbe probe(args, args.positional()[1]);
  print_count_or_error("deleted", desktop::run_delete_sent_usage(probe.env()));
  return 0;
}

int usage_preview(const Args& args) {
  if (args.positional().size() != 1 || !args.value("--now")) fail("usage: usage-preview DB --key-hex HEX64 --now MS");
  UsageProbe probe(args);
  auto days = desktop::usage_report_days(probe.env().state, probe.env().clock);
  if (!days) fail(days.error().message());
  std::cout << desktop::usage_days_json(*days) << '\n';
  return 0;
}

const Registration kApiPost({"api-post", "URL PATH [--cacert CA] < body.json", {"--cacert"}, api_post});
const Registration kUpdatePolicy({"update-policy", "URL --data DIR --running V [--cacert CA]",
                                  {"--data", "--running", "--cacert", "--pubkey"}, update_policy});
const Registration kUpdateCheck({"update-check", "URL --pubkey LINE --running V [--cacert CA]",
                                 {"--pubkey", "--running", "--cacert"}, update_check});
const Registration kUpdateInstall({"update-install",
                                   "URL --pubkey LINE --running V --target FILE [--cacert CA] [--restart]",
                                   {"--pubkey", "--running", "--cacert", "--target"}, update_install});

const Registration kUsageSend({"usage-send", "DB URL --key-hex HEX64 --now MS [--cacert CA] [--token-file F]",
                               {"--key-hex", "--now", "--cacert", "--token-file"}, usage_send});
const Registration kUsageDelete({"usage-delete", "DB URL --key-hex HEX64 [--cacert CA] [--token-file F]",
                                 {"--key-hex", "--cacert", "--token-file"}, usage_delete});
const Registration kUsagePreview({"usage-preview", "DB --key-hex HEX64 --now MS", {"--key-hex", "--now"},
                                  usage_preview});

}  // namespace
}  // namespace kelo::probe
