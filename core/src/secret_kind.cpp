#include "kelo/core/secret_kind.hpp"

#include <array>
#include <utility>

namespace kelo::core {

namespace {
constexpr std::array<std::pair<SecretKind, std::string_view>, 11> kNames{{
    {SecretKind::Concealed, "concealed"},
    {SecretKind::StripeKey, "stripe_key"},
    {SecretKind::AwsAccessKey, "aws_access_key"},
    {SecretKind::GithubToken, "github_token"},
    {SecretKind::OpenAiKey, "open_ai_key"},
    {SecretKind::AnthropicKey, "anthropic_key"},
    {SecretKind::SlackToken, "slack_token"},
    {SecretKind::Jwt, "jwt"},
    {SecretKind::PrivateKey, "private_key"},
    {SecretKind::CreditCard, "credit_card"},
    {SecretKind::Iban, "iban"},
}};
}  // namespace

std::string_view secret_kind_name(SecretKind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "unknown";
}

std::optional<SecretKind> secret_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

}  // namespace kelo::core
