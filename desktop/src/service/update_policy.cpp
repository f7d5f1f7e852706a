/*
 * Reads, stores and applies the web service's update policy and turns it into the update notice.
 * fetch_update_policy gets the policy over HTTP and checks it with read_policy. It then saves it
 * to the data folder and puts it in the shared state, so the notice can be worked out again and
 * sent to the pages. compute_update_notice gathers the policy, the snooze time, the found version,
 * the running version and the clock, taking one lock at a time, and passes them to notice_for,
 * which reads no shared state. read_stored_update_files gives setup the policy and found version
 * left by an earlier run.
 */
#include "service/update_policy.hpp"

#include <limits>

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "base/strict_json.hpp"
#include "kelo/core/text.hpp"
#include "service/api_client.hpp"
#include "service/semver.hpp"
#include "service/update_check.hpp"

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Indent -1 gives one compact line, and the replace handler puts in a replacement character for
// invalid UTF-8 instead of throwing.
std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Every member reader and the top-level type check share this text, so all type failures read
// alike.
std::string expected_policy(std::string_view what) { return fmt::format("invalid type: {}, expected struct Policy", what); }

std::expected<void, std::string> read_min_version(const Json& value, Policy& policy) {
  // A null min_version leaves the member unset, the same as leaving it out.
  if (value.is_null()) return {};
  if (!value.is_string()) return std::unexpected(expected_policy("min_version"));
  policy.min_version = value.get<std::string>();
  return {};
}

std::expected<void, std::string> read_required_from(const Json& value, Policy& policy) {
  if (value.is_null()) return {};
  // The unsigned case comes first so a value above the int64 maximum is refused rather than
  // wrapped. For example, 9223372036854775808 is refused, while -5 passes the integer branch
  // below. Floats and strings fail both checks.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(expected_policy("required_from out of range"));
    }
    policy.required_from = static_cast<std::int64_t>(n);
    return {};
  }
  if (!value.is_number_integer()) return std::unexpected(expected_policy("required_from"));
  policy.required_from = value.get<std::int64_t>();
  return {};
}

std::expected<void, std::string> read_reason(const Json& value, Policy& policy) {
  // No null branch: an explicit null reason is refused, while a missing one keeps the Policy
  // default.
  if (!value.is_string()) return std::unexpected(expected_policy("reason"));
  policy.reason = value.get<std::string>();
  return {};
}

using MemberReader = std::expected<void, std::string> (*)(const Json&, Policy&);
// The table order is the array form's member order, and both forms share these readers.
constexpr std::pair<std::string_view, MemberReader> kMembers[] = {
    {"min_version", read_min_version}, {"required_from", read_required_from}, {"reason", read_reason}};

}  // namespace

std::expected<Policy, std::string> read_policy(std::string_view bytes) {
  if (bytes.size() > kMaxJsonReplyBytes) return std::unexpected(std::string("the policy is larger than 1 MiB"));
  // Repeated keys are kept so that only a repeated member of the policy is
  // refused; unknown keys are skipped however often they occur.
  const auto parsed = parse_strict_json(bytes, RepeatedKeys::Keep);
  if (!parsed) return std::unexpected(parsed.error());
  Policy policy;
  // Each key is matched against the table, and `seen` refuses a second occurrence of a known
  // member. Keys that match nothing are skipped, and members that are left out keep their
  // defaults.
  if (parsed->is_object()) {
    bool seen[std::size(kMembers)] = {};
    for (const auto& [key, value] : parsed->items()) {
      for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        if (key != kMembers[i].first) continue;
        if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
        seen[i] = true;
        if (auto ok = kMembers[i].second(value, policy); !ok) return std::unexpected(ok.error());
      }
    }
    return policy;
  }
  // The array form is positional and holds one to three entries. For example, ["2.0.0", null] sets
  // min_version and leaves required_from and reason at their defaults, while [] or a four-entry
  // array is refused.
  if (parsed->is_array()) {
    if (parsed->empty() || parsed->size() > std::size(kMembers)) {
      return std::unexpected(fmt::format("invalid length {}, expected struct Policy", parsed->size()));
    }
    for (std::size_t i = 0; i < parsed->size(); ++i) {
      if (auto ok = kMembers[i].second((*parsed)[i], policy); !ok) return std::unexpected(ok.error());
    }
    return policy;
  }
  // Any other top-level value, such as a string or a number, is refused with its JSON type name.
  return std::unexpected(expected_policy(parsed->type_name()));
}

// All three members are always written, with null for an absent one, and reason is always a
// string. read_policy therefore accepts the stored form on the next start.
std::string policy_file_json(const Policy& policy) {
  Json out = Json::object();
  out["min_version"] = policy.min_version ? Json(*policy.min_version) : Json(nullptr);
  out["required_from"] = policy.required_from ? Json(*policy.required_from) : Json(nullptr);
  out["reason"] = policy.reason;
  return dump_compact(out);
}

std::expected<void, std::error_code> save_update_policy(const std::filesystem::path& data_dir, const Policy& policy) {
  return write_atomic(data_dir / kPolicyFileName, policy_file_json(policy));
}

std::string write_update_notice(const UpdateNotice& notice) {
  Json out = Json::object();
  switch (notice.stage) {
    case UpdateNotice::Stage::None:
      out["stage"] = "none";
      return dump_compact(out);
    case UpdateNotice::Stage::Recommended:
      out["stage"] = "recommended";
      break;
    case UpdateNotice::Stage::Required:
      out["stage"] = "required";
      break;
  }
  out["version"] = notice.version;
  out["reason"] = notice.reason;
  return dump_compact(out);
}

UpdateNotice notice_for(const NoticeInputs& in) {
  const auto& min_text = in.policy.min_version;
  // A missing min_version, or one longer than 40 bytes, gives no notice.
  if (!min_text || min_text->size() > kMaxNoticeVersionBytes) return {};
  const auto min = parse_semver(*min_text);
  const auto running = parse_semver(in.running_version);
  // If either version fails to parse, or the running version is already at or above the minimum,
  // there is no notice.
  if (!min || !running || semver_precedence(*running, *min) >= 0) return {};

  UpdateNotice notice{.stage = UpdateNotice::Stage::Recommended,
                      .version = *min_text,
                      .reason = std::string(core::first_chars(in.policy.reason, kMaxNoticeReasonChars))};
  // Required needs a found update that reaches the minimum and a required_from time that has
  // passed. For example, min 2.0.0, found 2.1.0, required_from 1000 and now 2000 gives Required.
  // With no found update it stays Recommended. Required returns before the snooze check, so a
  // snooze never hides it.
  const auto found = in.found_version ? parse_semver(*in.found_version) : std::nullopt;
  if (found && semver_precedence(*found, *min) >= 0 && in.policy.required_from &&
      *in.policy.required_from <= in.now_ms) {
    notice.stage = UpdateNotice::Stage::Required;
    return notice;
  }
  // Unsigned, so a snooze stored in the future never hides the notice.
  if (in.dismissed_at &&
      static_cast<std::uint64_t>(in.now_ms) - static_cast<std::uint64_t>(*in.dismissed_at) <
          static_cast<std::uint64_t>(kSnoozeMs)) {
    // For example, dismissed at 0 and now 3,600,000 is less than 86,400,000, so the recommended
    // notice is hidden.
    return {};
  }
  return notice;
}

UpdateNotice compute_update_notice(UpdateEnv& env) {
  NoticeInputs in;
  {
    auto policy = env.state.update_policy.lock();
    in.policy = policy->policy;
    in.dismissed_at = policy->dismissed_at;
  }
  {
    auto pending = env.state.pending_update.lock();
    if (*pending) in.found_version = (*pending)->version;
  }
  if (!in.found_version) in.found_version = env.state.found_version.copy();
  in.running_version = env.updater.running_version;
  in.now_ms = env.clock.now_ms();
  return notice_for(in);
}

void emit_update_notice(UpdateEnv& env, const UpdateNotice& notice) {
  // Whether the emit succeeded is ignored.
  static_cast<void>(env.shell.emit(kUpdateNoticeEvent, write_update_notice(notice)));
}

ApiClient service_client(const UpdateEnv& env) {
  return make_api_client(env.service_origin.empty() ? service_base_url() : env.service_origin,
                         service_app_version(), env.service_http);
}

std::optional<std::string> fetch_update_policy(UpdateEnv& env) {
  const auto reply = api_get(service_client(env), fmt::format("/v1/update-policy?platform={}", kPlatformName),
                             /*read_failed_body=*/false);
  // A build without a web service asked nothing: no failure to report.
  if (!reply && reply.error().code == kNotConfigured) return reply.error().code;
  // No reply at all counts as "network". A non-success status, an unreadable body or a policy that
  // read_policy refuses counts as "unknown".
  std::expected<Policy, std::string> policy = std::unexpected(std::string("network"));
  if (reply) {
    if (!reply->success() || reply->body_error) {
      policy = std::unexpected(std::string("unknown"));
    } else {
      policy = read_policy(reply->body);
      if (!policy) policy = std::unexpected(std::string("unknown"));
    }
  }
  if (!policy) {
    log_message(fmt::format("update policy not read: {}", policy.error()));
    return policy.error();
  }

  // An empty data_dir skips saving. A failed save is only logged, and the policy is still applied
  // in memory.
  if (!env.state.data_dir.empty()) {
    if (auto saved = save_update_policy(env.state.data_dir, *policy); !saved) {
      log_message(fmt::format("could not save the update policy: {}", saved.error().message()));
    }
  }
  env.state.update_policy.lock()->policy = *policy;
  const bool no_pending = !env.state.pending_update.lock()->has_value();
  // The check can store a found version that raises the notice to Required, so the notice is
  // worked out again after it.
  if (compute_update_notice(env).stage != UpdateNotice::Stage::None && no_pending) {
    // Called directly: a task of the pool waiting for another could stall it.
    static_cast<void>(check_for_update(env));
  }
  emit_update_notice(env, compute_update_notice(env));
  return std::nullopt;
}

std::int64_t policy_first_wait_ms(const UpdateNotice& notice) {
  // A notice that is already due asks for a fetch at once; otherwise the thread waits 30 s.
  return notice.stage == UpdateNotice::Stage::None ? kPolicyFirstWaitMs : 0;
}

void run_policy_thread(UpdateEnv& env, std::int64_t first_wait_ms, std::stop_token stop) {
  if (!sleep_unless_stopped(env.clock, first_wait_ms, stop)) return;
  // The result of each fetch is ignored. The loop ends only when a stop cuts a sleep short.
  do {
    fetch_update_policy(env);
  } while (sleep_unless_stopped(env.clock, kPolicyIntervalMs, stop));
}

UpdateNotice snooze_update_notice(UpdateEnv& env) {
  // Only dismissed_at changes. A Required notice therefore comes back unchanged, because
  // notice_for ignores the snooze for it.
  const std::int64_t now = env.clock.now_ms();
  env.state.update_policy.lock()->dismissed_at = now;
  UpdateNotice notice = compute_update_notice(env);
  emit_update_notice(env, notice);
  return notice;
}

std::optional<std::string> read_found_version(std::string_view text, std::string_view running_version) {
  // The text must be one JSON string. A version that is not newer than the running one is dropped,
  // so a file left behind after installing that version gives none.
  const auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  std::string version = parsed->get<std::string>();
  if (version.size() > kMaxNoticeVersionBytes || !is_newer_version(version, running_version)) return std::nullopt;
  return version;
}

StoredUpdateFiles read_stored_update_files(const std::filesystem::path& data_dir, std::string_view running_version) {
  StoredUpdateFiles stored;
  // A file that is missing, too large or invalid leaves the defaults: the empty policy and no
  // found version.
  if (auto text = read_whole_file(data_dir / kPolicyFileName, kMaxJsonReplyBytes)) {
    if (auto policy = read_policy(*text)) stored.policy = std::move(*policy);
  }
  if (auto text = read_whole_file(data_dir / kFoundUpdateFileName, kMaxJsonReplyBytes)) {
    stored.found_version = read_found_version(*text, running_version);
  }
  return stored;
}

}  // namespace kelo::desktop
