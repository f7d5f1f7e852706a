#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo::core {

// The kinds of secret the history recognises; memory-only clips carry one.
// One byte; the values are fixed (stored and compared elsewhere in the program).
enum class SecretKind : std::uint8_t {
  Concealed = 0,
  StripeKey = 1,
  AwsAccessKey = 2,
  GithubToken = 3,
  OpenAiKey = 4,
  AnthropicKey = 5,
  SlackToken = 6,
  Jwt = 7,
  PrivateKey = 8,
  CreditCard = 9,
  Iban = 10,
};

// The snake_case name used in JSON ("concealed", "stripe_key", ...).
std::string_view secret_kind_name(SecretKind kind);
std::optional<SecretKind> secret_kind_from_name(std::string_view name);

}  // namespace kelo::core
