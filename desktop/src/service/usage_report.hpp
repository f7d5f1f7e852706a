#pragma once
// The weekly usage report and the usage commands: the daily sums of the
// history's usage counters sent to the web service when the user agreed,
// previewed, sent at once and withdrawn. A report holds those sums and the
// web-service token, nothing else.
//
// The token is a secret: it is read only through clone_service_token and
// never logged, stored or shown. Nothing issues one yet, so the weekly report
// and the usage question stay silent until one exists.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelo/core/error.hpp"
#include "kelo/core/usage.hpp"
#include "kelo/platform/clock.hpp"
#include "service/api_client.hpp"
#include "service/update_env.hpp"

namespace kelo::desktop {

class AppState;

inline constexpr std::string_view kUsagePath = "/v1/usage";
inline constexpr std::string_view kUsageDeletePath = "/v1/usage/delete";
inline constexpr std::int64_t kUsageResendMs = 604'800'000;  // 7 days after an accepted report
inline constexpr std::int64_t kUsageRetryMs = 3'600'000;     // an hour after an attempt

// A copy of the web-service token, or none.
std::optional<std::string> clone_service_token(AppState& state);

// The days a report sent now holds: the preview, the weekly report and
// `send_usage` all take them from here, so what is sent is what was shown.
std::expected<std::vector<core::UsageDay>, core::CoreError> usage_report_days(AppState& state,
                                                                              platform::Clock& clock);

// The request bodies: members in ascending key order.
nlohmann::json usage_report_body(std::span<const core::UsageDay> days, std::string_view token);
nlohmann::json usage_delete_body(std::string_view token);

// The days as the pages receive them: UsageDay objects, members in their order.
std::string usage_days_json(std::span<const core::UsageDay> days);

// Whether the weekly gates let an automatic report go now: none accepted in
// the last 7 days and no attempt in the last hour. Stored times in the
// future hold it back; differences saturate, so no stored value overflows.
bool usage_report_due(std::optional<std::int64_t> sent_at, std::optional<std::int64_t> attempt_at,
                      std::int64_t now);

// Logs "usage statistics: {error}" and gives the "unknown" ApiError.
ApiError report_usage_store_error(const core::CoreError& error);

// Sends a report now (no gates) and marks it sent when the service accepts
// it; the number of days the service took.
std::expected<std::uint64_t, ApiError> send_usage_report(UpdateEnv& env);

// Withdraws what was sent and clears the sent mark; the number of days removed.
std::expected<std::uint64_t, ApiError> run_delete_sent_usage(UpdateEnv& env);

// The weekly task: sends a report when the user agreed, a token exists and
// the gates allow it. Logs a failure; never answers anyone.
void run_usage_report_task(UpdateEnv& env);

// {"hours": [UsageHour…], "sent_at": ms or null}.
std::expected<std::string, core::CoreError> usage_stats_json(AppState& state);

// Whether the popup asks the usage question now: never without a token.
std::expected<bool, core::CoreError> usage_prompt_due(AppState& state, platform::Clock& clock);

// Stores that the question was answered; on consent switches the weekly
// report on, saves and announces the configuration and starts the weekly
// task. The error is the message text for the page.
std::expected<void, std::string> answer_usage_prompt(UpdateEnv& env, bool share);

}  // namespace kelo::desktop
