#pragma once
// Recognition of texts that look like secrets (API tokens, private keys,
// card numbers, IBANs). Callers decide whether recognition is switched on.

#include <optional>
#include <string_view>

#include "kelo/core/secret_kind.hpp"

namespace kelo::core {

// The kind of secret the text looks like, or none. Never gives `Concealed`
// (that mark comes from the source application). Callable from any thread.
std::optional<SecretKind> classify_secret(std::string_view text);

}  // namespace kelo::core
