#pragma once

#include <optional>
#include <string_view>

namespace kelo::core {

// The kinds of secret the history recognises; memory-only clips carry one.
enum class SecretKind {
  Concealed,
  StripeKey,
  AwsAccessKey,
  GithubToken,
  OpenAiKey,
  AnthropicKey,
  SlackToken,
  Jwt,
  PrivateKey,
  CreditCard,
  Iban,
};

// The snake_case name used in JSON ("concealed", "stripe_key", ...).
std::string_view secret_kind_name(SecretKind kind);
std::optional<SecretKind> secret_kind_from_name(std::string_view name);

}  // namespace kelo::core
