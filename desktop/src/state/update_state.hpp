#pragma once
// The update policy and the found update, as the program keeps them in memory.

#include <cstdint>
#include <optional>
#include <string>

namespace kelo::desktop {

// The web service's update policy ("update-policy.json" has the same form).
struct Policy {
  std::optional<std::string> min_version{};
  std::optional<std::int64_t> required_from{};  // ms since the Unix epoch
  std::string reason{};

  bool operator==(const Policy&) const = default;
};

// The last policy and the time the user last snoozed the notice (memory only).
struct UpdatePolicyState {
  Policy policy{};
  std::optional<std::int64_t> dismissed_at{};
};

// An available update as the update feed describes it. The program shows
// the version and the notes; the address and the signature go back to the
// installation unchanged.
struct UpdateRecord {
  std::string version{};
  std::optional<std::string> notes{};
  std::string download_url{};  // https only
  std::string signature{};     // the minisign signature file's text
  bool operator==(const UpdateRecord&) const = default;
};

}  // namespace kelo::desktop
