#pragma once
// The update policy of the web service and the update notice derived from
// it: reading and storing "update-policy.json", the notice rules, the fetch,
// the policy thread and the snooze.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "service/update_env.hpp"
#include "state/update_state.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kPolicyFileName = "update-policy.json";
inline constexpr std::string_view kUpdateNoticeEvent = "kelo://update-notice";
inline constexpr std::int64_t kPolicyIntervalMs = 21'600'000;    // 6 hours
inline constexpr std::int64_t kPolicyFirstWaitMs = 30'000;       // when no notice is due
inline constexpr std::int64_t kSnoozeMs = 86'400'000;            // 24 hours
inline constexpr std::size_t kMaxNoticeVersionBytes = 40;
inline constexpr std::size_t kMaxNoticeReasonChars = 300;

// One JSON object (or an array of up to three values in member order, the
// first required), white space around it allowed, nothing after it; unknown
// members skipped, a repeated member refused, `reason` null refused.
std::expected<Policy, std::string> read_policy(std::string_view bytes);

// The stored form: compact, always the three members in order.
std::string policy_file_json(const Policy& policy);
std::expected<void, std::error_code> save_update_policy(const std::filesystem::path& data_dir, const Policy& policy);

struct UpdateNotice {
  enum class Stage { None, Recommended, Required };
  Stage stage = Stage::None;
  std::string version{};  // the policy's min_version
  std::string reason{};   // its first 300 characters
  bool operator==(const UpdateNotice&) const = default;
};

// {"stage":"none"}, or {"stage":…,"version":…,"reason":…}.
std::string write_update_notice(const UpdateNotice& notice);

struct NoticeInputs {
  Policy policy{};
  std::optional<std::int64_t> dismissed_at{};
  std::optional<std::string> found_version{};  // of the pending update, else the stored one
  std::string running_version{};
  std::int64_t now_ms = 0;
};
UpdateNotice notice_for(const NoticeInputs& inputs);

// The notice from the shared state now (the policy, the found update, the
// clock); takes each lock alone.
UpdateNotice compute_update_notice(UpdateEnv& env);
void emit_update_notice(UpdateEnv& env, const UpdateNotice& notice);

// One fetch and everything after it; every failure is logged here. Gives
// the failure code ("network" or "unknown"; "not_configured", not logged,
// in a build without a web service), none on success.
std::optional<std::string> fetch_update_policy(UpdateEnv& env);

// The first wait of the policy thread: at once when a notice is already due.
std::int64_t policy_first_wait_ms(const UpdateNotice& notice);
// The policy thread: the first wait, then a fetch every 6 hours until a stop
// is requested (the program never requests one).
void run_policy_thread(UpdateEnv& env, std::int64_t first_wait_ms, std::stop_token stop);

// Hides a recommended notice for 24 hours, tells every page and answers the notice.
UpdateNotice snooze_update_notice(UpdateEnv& env);

// The found version stored in "update-available.json" when the text is one
// JSON string of at most 40 bytes that is a version newer than the running one.
std::optional<std::string> read_found_version(std::string_view text, std::string_view running_version);

// What setup takes from the data folder: the stored policy (the empty one
// when the file is missing or invalid) and the stored found version.
struct StoredUpdateFiles {
  Policy policy{};
  std::optional<std::string> found_version{};
};
StoredUpdateFiles read_stored_update_files(const std::filesystem::path& data_dir, std::string_view running_version);

}  // namespace kelo::desktop
