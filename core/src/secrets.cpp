#include "kelo/core/secrets.hpp"

#include <array>
#include <memory>
#include <vector>
#include <utility>

#include "kelo/core/text.hpp"
#include "pattern_set.hpp"

namespace kelo::core {

namespace {

using detail::PatternSet;

// Token rows in the order they are tried: the first row that matches decides.
// The prefixes are the ones the vendors publish for their keys and tokens.
constexpr std::array<std::pair<SecretKind, std::string_view>, 8> kTokenRows{{
    {SecretKind::PrivateKey, R"(-----BEGIN (?:[A-Z]+ )?PRIVATE KEY-----)"},
    {SecretKind::AnthropicKey, R"(\bsk-ant-[A-Za-z0-9_\-]{20,})"},
    {SecretKind::StripeKey, R"(\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}|\bwhsec_[A-Za-z0-9]{16,})"},
    {SecretKind::OpenAiKey, R"(\bsk-(?:proj-)?[A-Za-z0-9_\-]{32,})"},
    {SecretKind::AwsAccessKey, R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)"},
    {SecretKind::GithubToken, R"(\bgh[pousr]_[A-Za-z0-9]{36,}|\bgithub_pat_[A-Za-z0-9_]{40,})"},
    {SecretKind::SlackToken, R"(\bxox[baprs]-[A-Za-z0-9\-]{10,})"},
    {SecretKind::Jwt, R"(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})"},
}};

struct SecretPatterns {
  PatternSet tokens;
  detail::Pattern card{R"(^[0-9][0-9 -]{11,22}[0-9]$)"};
  detail::Pattern iban{R"(^[A-Z]{2}[0-9]{2}[A-Z0-9 ]{11,40}$)"};

  static std::array<std::string_view, kTokenRows.size()> token_patterns() {
    std::array<std::string_view, kTokenRows.size()> out{};
    for (std::size_t i = 0; i < kTokenRows.size(); ++i) out[i] = kTokenRows[i].second;
    return out;
  }

  // Each token row alone, to find where its token stands.
  std::vector<std::unique_ptr<detail::Pattern>> token_rows;

  SecretPatterns() : tokens(token_patterns(), {.case_insensitive = false}) {
    for (const auto& row : kTokenRows) token_rows.push_back(std::make_unique<detail::Pattern>(row.second));
  }
};

const SecretPatterns& secret_patterns() {
  static const SecretPatterns compiled;
  return compiled;
}

bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool is_card_number(std::string_view trimmed) {
  if (!secret_patterns().card.full_match(trimmed)) return false;
  std::string digits;
  for (char c : trimmed) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits.size() >= 13 && digits.size() <= 19 && luhn_valid(digits);
}

bool is_iban(std::string_view trimmed) {
  if (!secret_patterns().iban.full_match(trimmed)) return false;
  std::string compact;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const std::size_t start = pos;
    if (!is_white_space(next_char(trimmed, pos))) compact.append(trimmed.substr(start, pos - start));
  }
  if (compact.size() < 15 || compact.size() > 34) return false;
  const std::string moved = compact.substr(4) + compact.substr(0, 4);
  int remainder = 0;
  for (char c : moved) {
    if (c >= '0' && c <= '9') {
      remainder = (remainder * 10 + (c - '0')) % 97;
    } else {
      remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
    }
  }
  return remainder == 1;
}

}  // namespace

void prepare_secret_patterns() { (void)secret_patterns(); }

std::optional<SecretKind> classify_secret(std::string_view text) {
  const int row = secret_patterns().tokens.first(text);
  if (row >= 0) return kTokenRows[static_cast<std::size_t>(row)].first;
  const std::string_view trimmed = trim_white_space(text);
  if (is_card_number(trimmed)) return SecretKind::CreditCard;
  if (is_iban(trimmed)) return SecretKind::Iban;
  return std::nullopt;
}

std::string_view secret_part(std::string_view text, SecretKind kind) {
  for (std::size_t row = 0; row < kTokenRows.size(); ++row) {
    if (kTokenRows[row].first != kind) continue;
    if (auto token = secret_patterns().token_rows[row]->find(text)) return *token;
  }
  return trim_white_space(text);
}

}  // namespace kelo::core
