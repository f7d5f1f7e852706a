#pragma once
// Protection of the history key on Linux: there is no per-user data
// protection call, so the key is sealed under a random wrapping key that the
// desktop's Secret Service keeps for the current user. Nothing here ever
// prompts: a missing, locked or unreachable keyring is a failure, and the key
// is never stored in the clear.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kelo::platform::linux_desktop {

enum class ProtectFailure {
  NoKeyring,    // no Secret Service answers, or it has no default collection
  Locked,       // the keyring is locked
  NoWrapKey,    // the wrapping key is not in the keyring (unprotect only)
  InvalidBlob,  // the blob was not made by protect, or not with this keyring
};

struct ProtectError {
  ProtectFailure failure;
  std::string text;
};

using ProtectBytes = std::vector<std::uint8_t>;

std::expected<ProtectBytes, ProtectError> protect_secret(std::span<const std::uint8_t> secret);
std::expected<ProtectBytes, ProtectError> unprotect_secret(std::span<const std::uint8_t> blob);

}  // namespace kelo::platform::linux_desktop
