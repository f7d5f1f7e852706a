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

// Compiles the recognition's patterns now (they are otherwise compiled by
// the first text examined); an examination meanwhile waits for them.
void prepare_secret_patterns();

// The part of `text` that is the secret of this kind: the first token of the
// kind (for the token kinds), else the text without white space at its ends.
// Masks are cut from it, so they never show another secret in the same text.
std::string_view secret_part(std::string_view text, SecretKind kind);

}  // namespace kelo::core
