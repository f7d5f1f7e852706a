#pragma once
// Protection of the history key on Linux: there is no per-user data
// protection call, so the key is sealed under a random wrapping key that the
// desktop's Secret Service keeps for the current user. A missing, locked or
// unreachable keyring is a failure, never a prompt to unlock it, and the key
// is never stored in the clear. The one prompt: protect, which stores a new
// wrapping key, asks a keyring that has no default collection once to make
// one; the keyring's own dialog asks the user for its password, and protect
// waits for the answer (or a stop: ProtectPrompt).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kelo/platform/system.hpp"

namespace kelo::platform::linux_desktop {

enum class ProtectFailure {
  NoKeyring,         // no Secret Service answers
  NoDefaultKeyring,  // it has no default collection, and making one was refused or failed (protect only)
  Locked,            // the keyring is locked
  NoWrapKey,         // the wrapping key is not in the keyring (unprotect only)
  InvalidBlob,       // the blob was not made by protect, or not with this keyring
};

struct ProtectError {
  ProtectFailure failure;
  std::string text;
};

using ProtectBytes = std::vector<std::uint8_t>;

std::expected<ProtectBytes, ProtectError> protect_secret(std::span<const std::uint8_t> secret,
                                                          const ProtectPrompt& prompt = {});
std::expected<ProtectBytes, ProtectError> unprotect_secret(std::span<const std::uint8_t> blob);

}  // namespace kelo::platform::linux_desktop
