// The web-service client and the updater against a real server: a POST, a
// policy fetch into a data folder, an update check and an installation.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/app_state.hpp"
#include "app/history_key.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "probe.hpp"
#include "service/api_client.hpp"
#include "service/update_check.hpp"
#include "service/update_policy.hpp"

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

const Registration kApiPost({"api-post", "URL PATH [--cacert CA] < body.json", {"--cacert"}, api_post});
const Registration kUpdatePolicy({"update-policy", "URL --data DIR --running V [--cacert CA]",
                                  {"--data", "--running", "--cacert", "--pubkey"}, update_policy});
const Registration kUpdateCheck({"update-check", "URL --pubkey LINE --running V [--cacert CA]",
                                 {"--pubkey", "--running", "--cacert"}, update_check});
const Registration kUpdateInstall({"update-install",
                                   "URL --pubkey LINE --running V --target FILE [--cacert CA] [--restart]",
                                   {"--pubkey", "--running", "--cacert", "--target"}, update_install});

}  // namespace
}  // namespace kelo::probe
