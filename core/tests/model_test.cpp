/*
 * Unit tests pinning the core model's observable behavior: fixed error messages and debug forms,
 * hash-to-hex conversion, a clip's stream output, Formatting emptiness and saturating time
 * arithmetic. Each test builds its own values and shares no state. The exact strings are compared
 * literally, so any change to the formatter's wording fails these tests.
 */
#include "kelo/core/model.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "kelo/core/error.hpp"
#include "kelo/core/time_math.hpp"

using namespace kelo::core;

TEST(CoreError, MessagesAreFixed) {
  // Negative ids are printed as given, sign included.
  EXPECT_EQ(fmt_core_error(CoreError::not_found(-3)), "clip -3 not found");
  EXPECT_EQ(fmt_core_error(CoreError::not_found(42)), "clip 42 not found");
  EXPECT_EQ(fmt_core_error(CoreError::collection_not_found(7)), "collection 7 not found");
  EXPECT_EQ(fmt_core_error(CoreError::db({1, "disk I/O error"})), "database error: disk I/O error");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::InvalidName)), "invalid collection name");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::InvalidColor)), "invalid color");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::SecretNotKept)), "secrets cannot be saved to a collection");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::SecretProtected)), "secrets cannot be edited or merged");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::InvalidText)), "the text is empty or too long");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::NotText)), "images cannot be edited or merged");
  EXPECT_EQ(fmt_core_error(CoreError(CoreErrorKind::WrongKey)), "the history was encrypted with another key");
  EXPECT_EQ(fmt_core_error(CoreError::unreadable()), "a stored value cannot be decrypted");
}

TEST(CoreError, CauseAndDebugForm) {
  EXPECT_EQ(CoreError::db({5, "database is locked"}).cause(), "database is locked");
  EXPECT_EQ(CoreError::unreadable().cause(), "data does not open with this key");
  // Only some kinds carry a cause; not_found has none.
  EXPECT_FALSE(CoreError::not_found(1).cause());
  EXPECT_EQ(CoreError::not_found(-3).debug(), "NotFound(-3)");
  EXPECT_EQ(CoreError(CoreErrorKind::WrongKey).debug(), "WrongKey");
}

TEST(HashText, ShortIdAndFileName) {
  Hash32 zero{};
  EXPECT_EQ(short_hash_id(zero), "0000000000000000");
  Hash32 hash{};
  hash[0] = 0xAB;
  hash[1] = 0x01;
  hash[31] = 0xFF;
  EXPECT_TRUE(short_hash_id(hash).starts_with("ab01"));
  const std::string name = hash_hex(hash);
  // 68 characters is 64 hex digits for the 32 bytes plus the four-character ".png" suffix.
  EXPECT_EQ(name.size(), 68u);
  EXPECT_TRUE(name.starts_with("ab01"));
  EXPECT_TRUE(name.ends_with("ff.png"));

  // Hex digits back to bytes: either case, exactly 64 digits.
  EXPECT_EQ(hash_from_hex(to_hex(hash.data(), hash.size())), hash);
  std::string upper = to_hex(hash.data(), hash.size());
  // The cast to unsigned char keeps std::toupper defined for every char value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hash_from_hex(upper), hash);
  // Parsing needs exactly 64 hex digits: 63 digits, 65 digits and a non-hex digit are each
  // refused.
  EXPECT_EQ(hash_from_hex(upper.substr(1)), std::nullopt);
  EXPECT_EQ(hash_from_hex(upper + "0"), std::nullopt);
  EXPECT_EQ(hash_from_hex("g" + upper.substr(1)), std::nullopt);
}

TEST(ClipDebugForm, NeverShowsContent) {
  Clip clip;
  clip.id = 9;
  clip.text = "hunter2-password";
  clip.files = {"/home/me/secret.txt"};
  clip.source_app = "keepass";
  clip.secret = SecretKind::Concealed;
  std::ostringstream out;
  // The stream form must expose the id but no text, file path or source application.
  out << clip;
  EXPECT_EQ(out.str().find("hunter2"), std::string::npos);
  EXPECT_EQ(out.str().find("secret.txt"), std::string::npos);
  EXPECT_EQ(out.str().find("keepass"), std::string::npos);
  EXPECT_NE(out.str().find("id=9"), std::string::npos);
}

TEST(Formatting, EmptyWhenBothFormsHoldNoBytes) {
  EXPECT_TRUE(Formatting{}.empty());
  // Forms that are present but hold no bytes still count as empty; one byte in either form makes
  // it non-empty.
  EXPECT_TRUE((Formatting{Bytes{}, Bytes{}}.empty()));
  EXPECT_FALSE((Formatting{std::nullopt, Bytes{'x'}}.empty()));
}

TEST(TimeMath, Saturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The first argument is in milliseconds and the second in seconds: 1000 + 20 × 1000 = 21000.
  EXPECT_EQ(add_secs(1000, 20), 21000);
  EXPECT_EQ(add_secs(1000, kMax), kMax);
  // kMax / 1000 seconds is kMax − 807 ms, so adding 1000 ms would overflow and clamps to kMax.
  EXPECT_EQ(add_secs(1000, kMax / 1000), kMax);
  EXPECT_EQ(add_secs(-1000, kMin), kMin);
  EXPECT_EQ(sub_secs(100000, 90LL * 86400), 100000 - 90LL * 86400 * 1000);
  // The expected result is kMin + 1, which equals 0 − kMax, rather than kMin.
  EXPECT_EQ(sub_secs(0, kMax), kMin + 1);
  EXPECT_EQ(sub_secs(5, kMin), kMax);
  EXPECT_EQ(saturating_sub(5, 7), -2);
  EXPECT_EQ(saturating_sub(5, kMin), kMax);
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
}
