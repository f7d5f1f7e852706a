/*
 * Builds, sends and withdraws the usage report and answers the usage commands. Daily sums come
 * from the history store under the history lock. send_usage_report posts them with the token,
 * reads the count the service accepted and writes the Sent marker, and run_delete_sent_usage posts
 * the token and clears that marker. run_usage_report_task checks consent, the token, the service
 * origin and the two time gates, and records the attempt before sending. answer_usage_prompt
 * records the Asked marker and, on consent, saves the configuration and starts that task.
 */
#include "service/usage_report.hpp"

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "state/config.hpp"
#include "base/log.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/time_math.hpp"

namespace kelo::desktop {

namespace {

// Compact output, with invalid UTF-8 replaced rather than thrown on.
std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The reply's `member` when it is a non-negative integer.
std::expected<std::uint64_t, ApiError> count_in_reply(const nlohmann::ordered_json& reply, const char* member) {
  // A missing member, a negative integer, a float, a string or a reply that is not an object all
  // give "unknown". For example, {"days": 5} gives 5, and {"days": -1} is refused.
  if (reply.is_object()) {
    const auto it = reply.find(member);
    if (it != reply.end()) {
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
      }
    }
  }
  return std::unexpected(ApiError{"unknown"});
}

// `at` sets the Sent marker's time, and none clears it. A store failure is logged and becomes
// "unknown".
std::expected<void, ApiError> mark_sent(UpdateEnv& env, std::optional<std::int64_t> at) {
  auto history = env.state.history.lock();
  if (auto written = core::write_usage_marker(history->store, core::UsageMarker::Sent, at); !written) {
    return std::unexpected(report_usage_store_error(written.error()));
  }
  return {};
}

}  // namespace

std::optional<std::string> clone_service_token(AppState& state) { return state.service_token.copy(); }

// The history lock is held for the whole sum, and the clock is read once to give the cut-off.
std::expected<std::vector<core::UsageDay>, core::CoreError> usage_report_days(AppState& state,
                                                                              platform::Clock& clock) {
  auto history = state.history.lock();
  return core::sum_usage_by_day(history->store, clock.now_ms());
}

nlohmann::json usage_report_body(std::span<const core::UsageDay> days, std::string_view token) {
  nlohmann::json list = nlohmann::json::array();
  // Each day is converted to nlohmann::json, whose objects keep keys sorted, so the body's members
  // come out in ascending key order.
  for (const core::UsageDay& day : days) list.push_back(nlohmann::json(nlohmann::ordered_json(day)));
  return nlohmann::json{{"days", std::move(list)}, {"token", std::string(token)}};
}

nlohmann::json usage_delete_body(std::string_view token) { return nlohmann::json{{"token", std::string(token)}}; }

std::string usage_days_json(std::span<const core::UsageDay> days) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // ordered_json keeps UsageDay's own member order.
  for (const core::UsageDay& day : days) list.push_back(day);
  return dump_json(list);
}

bool usage_report_due(std::optional<std::int64_t> sent_at, std::optional<std::int64_t> attempt_at,
                      std::int64_t now) {
  // A stored time in the future gives a negative difference, which holds the report back. For
  // example, sent at 0 and now 604,799,999 is not due, while now 604,800,000 is due.
  if (sent_at && core::saturating_sub(now, *sent_at) < kUsageResendMs) return false;
  if (attempt_at && core::saturating_sub(now, *attempt_at) < kUsageRetryMs) return false;
  return true;
}

ApiError report_usage_store_error(const core::CoreError& error) {
  log_message(fmt::format("usage statistics: {}", error.message()));
  return ApiError{"unknown"};
}

std::expected<std::uint64_t, ApiError> send_usage_report(UpdateEnv& env) {
  const std::string token = clone_service_token(env.state).value_or(std::string());
  auto days = usage_report_days(env.state, env.clock);
  if (!days) return std::unexpected(report_usage_store_error(days.error()));
  const auto reply = post_json(service_client(env), kUsagePath, usage_report_body(*days, token));
  if (!reply) return std::unexpected(reply.error());
  // The marker is written only after the reply gives a valid count. A reply without one leaves the
  // previous Sent time unchanged.
  const auto accepted = count_in_reply(*reply, "days");
  if (!accepted) return accepted;
  if (auto marked = mark_sent(env, env.clock.now_ms()); !marked) return std::unexpected(marked.error());
  return *accepted;
}

std::expected<std::uint64_t, ApiError> run_delete_sent_usage(UpdateEnv& env) {
  const std::string token = clone_service_token(env.state).value_or(std::string());
  const auto reply = post_json(service_client(env), kUsageDeletePath, usage_delete_body(token));
  if (!reply) return std::unexpected(reply.error());
  const auto deleted = count_in_reply(*reply, "deleted");
  if (!deleted) return deleted;
  // The Sent marker is cleared only after the service reports a deletion count.
  if (auto cleared = mark_sent(env, std::nullopt); !cleared) return std::unexpected(cleared.error());
  return *deleted;
}

void run_usage_report_task(UpdateEnv& env) {
  AppState& state = env.state;
  // The checks that touch no store or network come first.
  if (!state.config.lock()->send_usage_weekly) return;
  if (!clone_service_token(state)) return;
  if (!origin_configured(service_client(env).base_url)) return;
  std::optional<std::int64_t> sent_at;
  {
    auto history = state.history.lock();
    auto marker = core::read_usage_marker(history->store, core::UsageMarker::Sent);
    // A marker that cannot be read is logged and stops the task without sending.
    if (!marker) {
      log_message(fmt::format("usage statistics: {}", marker.error().message()));
      return;
    }
    sent_at = *marker;
  }
  const std::int64_t now = env.clock.now_ms();
  const std::optional<std::int64_t> attempt_at = state.last_usage_attempt.copy();
  if (!usage_report_due(sent_at, attempt_at, now)) return;
  *state.last_usage_attempt.lock() = now;
  if (auto sent = send_usage_report(env); !sent) {
    log_message(fmt::format("weekly usage statistics not sent: {}", sent.error().code));
  }
}

std::expected<std::string, core::CoreError> usage_stats_json(AppState& state) {
  std::vector<core::UsageHour> hours;
  std::optional<std::int64_t> sent_at;
  {
    // Both reads are made under one history lock, so the hours and the Sent time come from the
    // same state.
    auto history = state.history.lock();
    auto read = core::read_usage(history->store);
    if (!read) return std::unexpected(read.error());
    auto marker = core::read_usage_marker(history->store, core::UsageMarker::Sent);
    if (!marker) return std::unexpected(marker.error());
    hours = std::move(*read);
    sent_at = *marker;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["hours"] = hours;
  out["sent_at"] = sent_at ? nlohmann::ordered_json(*sent_at) : nlohmann::ordered_json(nullptr);
  return dump_json(out);
}

std::expected<bool, core::CoreError> usage_prompt_due(AppState& state, platform::Clock& clock) {
  // The config lock is released before the history lock is taken. Without a token the answer is
  // false and the store is never read.
  const bool agreed = state.config.lock()->send_usage_weekly;
  if (!clone_service_token(state)) return false;
  auto history = state.history.lock();
  return core::should_ask_usage(history->store, agreed, clock.now_ms());
}

std::expected<void, std::string> answer_usage_prompt(UpdateEnv& env, bool share) {
  AppState& state = env.state;
  {
    // The Asked marker is written whether the user agrees or declines.
    auto history = state.history.lock();
    if (auto written = core::write_usage_marker(history->store, core::UsageMarker::Asked, env.clock.now_ms());
        !written) {
      return std::unexpected(written.error().message());
    }
  }
  if (!share) return {};
  Config copy;
  {
    auto config = state.config.lock();
    config->send_usage_weekly = true;
    if (auto saved = save_config(*config, state.config_path); !saved) return std::unexpected(saved.error().message());
    copy = *config;
  }
  // The announcement uses a copy taken under the lock, so the lock is not held while emitting.
  static_cast<void>(emit_config(env.shell, copy));
  // The task captures env by reference, so env must outlive it.
  env.spawn([&env] { run_usage_report_task(env); });
  return {};
}

}  // namespace kelo::desktop
