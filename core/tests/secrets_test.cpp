#include <gtest/gtest.h>

#include <string>

#include "kelo/core/secrets.hpp"

using namespace kelo::core;

namespace {

std::string rep(char c, std::size_t n) { return std::string(n, c); }

struct SecretCase {
  std::string text;
  std::optional<SecretKind> kind;
};

void expect_cases(const std::vector<SecretCase>& cases) {
  for (const SecretCase& c : cases) {
    const auto got = classify_secret(c.text);
    EXPECT_EQ(got, c.kind) << "text: " << c.text.substr(0, 120) << "\n got: "
                           << (got ? secret_kind_name(*got) : "none");
  }
}

TEST(ClassifySecret, TokenRows) {
  expect_cases({
      {"-----BEGIN PRIVATE KEY-----\nMIIE...", SecretKind::PrivateKey},
      {"-----BEGIN RSA PRIVATE KEY-----", SecretKind::PrivateKey},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", SecretKind::PrivateKey},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", SecretKind::PrivateKey},
      {"-----BEGIN PUBLIC KEY-----", std::nullopt},
      {"-----BEGIN rsa PRIVATE KEY-----", std::nullopt},
      {"-----BEGIN A B PRIVATE KEY-----", std::nullopt},
      {"key: sk-ant-api03-" + rep('x', 20), SecretKind::AnthropicKey},
      {"sk-ant-" + rep('x', 19), std::nullopt},
      {"sk_live_" + rep('a', 16), SecretKind::StripeKey},
      {"rk_test_" + rep('Z', 24), SecretKind::StripeKey},
      {"whsec_" + rep('9', 16), SecretKind::StripeKey},
      {"sk_live_" + rep('a', 15), std::nullopt},
      {"sk_prod_" + rep('a', 16), std::nullopt},
      {"sk-" + rep('A', 32), SecretKind::OpenAiKey},
      {"sk-proj-" + rep('A', 32), SecretKind::OpenAiKey},
      {"sk-" + rep('A', 31), std::nullopt},
      {"AKIA" + rep('A', 16), SecretKind::AwsAccessKey},
      {"ASIA" + rep('7', 16), SecretKind::AwsAccessKey},
      {"AKIA" + rep('A', 17), std::nullopt},  // no boundary after 16
      {"AKIA" + rep('a', 16), std::nullopt},
      {"ghp_" + rep('a', 36), SecretKind::GithubToken},
      {"ghs_" + rep('a', 36), SecretKind::GithubToken},
      {"ghx_" + rep('a', 36), std::nullopt},
      {"github_pat_" + rep('a', 40), SecretKind::GithubToken},
      {"github_pat_" + rep('a', 39), std::nullopt},
      {"xoxb-123-456-" + rep('a', 4), SecretKind::SlackToken},
      {"xoxz-" + rep('a', 10), std::nullopt},
      {"eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeK", SecretKind::Jwt},
      {"eyJhbGci.eyJzdWIi.Sfl", std::nullopt},
      // A word character right before a prefix: no word boundary.
      {"xsk_live_" + rep('a', 16), std::nullopt},
      {"my_ghp_" + rep('a', 36), std::nullopt},
      // First row wins: an Anthropic key also has the OpenAI shape.
      {"sk-ant-" + rep('b', 40), SecretKind::AnthropicKey},
  });
}

TEST(ClassifySecret, AnywhereInLongTextAndFirstRowWins) {
  std::string config;
  for (int i = 0; i < 2000; ++i) config += "setting_" + std::to_string(i) + " = value\n";
  config += "aws_access_key_id = AKIAIOSFODNN7EXAMPLE\n";
  config += config;
  EXPECT_EQ(classify_secret(config), SecretKind::AwsAccessKey);

  const std::string both = "token eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeK\n-----BEGIN EC PRIVATE KEY-----\n";
  EXPECT_EQ(classify_secret(both), SecretKind::PrivateKey);
}

TEST(ClassifySecret, CardNumbers) {
  expect_cases({
      {"4111111111111111", SecretKind::CreditCard},
      {"4111 1111 1111 1111", SecretKind::CreditCard},
      {" 4111-1111-1111-1111\n", SecretKind::CreditCard},
      {"378282246310005", SecretKind::CreditCard},
      {"4111 1111 1111 1112", std::nullopt},  // Luhn fails; no letters, so no IBAN
      {"123456789015", std::nullopt},         // Luhn-valid but 12 digits
      {"12345678901234567894", std::nullopt}, // Luhn-valid but 20 digits
      {"4111 1111 1111 111x", std::nullopt},
      {"-4111111111111111", std::nullopt},
  });
}

TEST(ClassifySecret, Ibans) {
  expect_cases({
      {"DE89370400440532013000", SecretKind::Iban},
      {"DE89 3704 0044 0532 0130 00", SecretKind::Iban},
      {"\n  DE89 3704 0044 0532 0130 00 \r\n", SecretKind::Iban},
      {"GB82 WEST 1234 5698 7654 32", SecretKind::Iban},
      {"de89 3704 0044 0532 0130 00", std::nullopt},
      {"DE89 3704 0044 0532 0130 01", std::nullopt},
      {"DE89 3704", std::nullopt},
  });
}

TEST(ClassifySecret, NothingInPlainOrBlankText) {
  expect_cases({
      {"", std::nullopt},
      {" \t\r\n\u00a0\u3000", std::nullopt},
      {"Meeting at 10:30 in room 4, bring the slides.", std::nullopt},
  });
}

}  // namespace
