#pragma once
// Our signed-update facility: the feed of the update server, and the
// installation of a verified new executable in place of the running one.
//
// Feed: GET {origin}/stable/latest.json?target=linux-x86_64 answers 204 when
// nothing is published, or 200 with
//   {"version", "notes", "platforms": {"linux-x86_64": {"url", "signature"}}}
// where `signature` is the base64 of a minisign signature file.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http.hpp"
#include "state/update_state.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
inline constexpr std::size_t kMaxPackageBytes = std::size_t{128} << 20;  // 128 MiB
inline constexpr std::string_view kNoUpdateKey = "this build has no update key";
inline constexpr std::string_view kUpdateCancelled = "the installation was cancelled";
inline constexpr std::string_view kManagedBySystem =
    "this copy of Kelo is managed by the system; update it with its package manager";

struct UpdaterSettings {
  std::string origin{};           // the update server, without trailing "/"
  std::string public_key{};       // a minisign public-key line; empty: no updates
  std::string running_version{};  // what a published version must be newer than
  HttpOptions http{};
};

// The build's own origin and key with the running version.
UpdaterSettings build_updater_settings(std::string running_version);

// An update record when the published version is newer than the running
// one, none when it is not, or a failure text. Requests nothing without a key.
std::expected<std::optional<UpdateRecord>, std::string> check_signed_update(const UpdaterSettings& settings);

// Each received part of the download: bytes so far and the announced total.
using InstallProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Refuses an executable this user may not replace: another owner, not a
// regular file, or a folder it cannot write.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& executable);

// Removes what killed installations left beside `executable`: our own
// regular files ".{name}.update-{16 hex digits}" that no installation is
// writing. Gives how many went.
std::size_t remove_update_leftovers(const std::filesystem::path& executable);

// Downloads the record's file into memory, verifies its signature for the
// record's version and only then replaces `executable` with it (a new file
// beside it, flushed, given the old mode, renamed over it, the folder
// flushed). On failure nothing has been written. Leftovers of earlier
// installations go first.
// `cancel`, set by another thread, ends the download: the answer is then
// kUpdateCancelled, and nothing is written.
std::expected<void, std::string> install_signed_update(const UpdateRecord& record, const UpdaterSettings& settings,
                                                       const std::filesystem::path& executable,
                                                       const InstallProgress& progress,
                                                       const std::atomic<bool>* cancel = nullptr);

// The running program as it was started, read at start-up: once an update
// has been renamed over it, /proc/self/exe names the old, deleted file.
struct ProcessImage {
  std::filesystem::path executable{};
  std::vector<std::string> args{};
};
ProcessImage read_process_image();

// Runs the executable with the original arguments in place of this process.
// Returns only on failure, with its text.
std::string exec_process_image(const ProcessImage& image);

// The download page of the channel this build belongs to.
std::string download_page_url(std::string_view origin, std::string_view app_id);

}  // namespace kelo::desktop
