// Sealing, hashing and settings commands.
#include <iostream>

#include "kelo/core/settings.hpp"
#include "kelo/core/vault.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using namespace kelo::core;

FieldKind kind_from_args(const Args& args) {
  const std::string name = args.required("--kind");
  auto kind = field_kind_from_name(name);
  if (!kind) fail("unknown field kind: " + name);
  return *kind;
}

int context(const Args& args) {
  if (args.positional().size() != 1) fail("usage: context NAME");
  const std::string& name = args.positional()[0];
  if (name == "cipher-key") {
    std::cout << derive_context(DeriveContext::CipherKey) << '\n';
  } else if (name == "hash-key") {
    std::cout << derive_context(DeriveContext::HashKey) << '\n';
  } else if (name == "file-list") {
    std::cout << derive_context(DeriveContext::FileList) << '\n';
  } else if (auto kind = field_kind_from_name(name)) {
    std::cout << field_context(*kind) << '\n';
  } else {
    fail("unknown context: " + name);
  }
  return 0;
}

int seal(const Args& args) {
  const Vault vault = derive_vault_keys(key_from_args(args));
  const Bytes blob = seal_field(vault, kind_from_args(args), read_stdin());
  write_stdout(as_text(blob));
  return 0;
}

int open(const Args& args) {
  const Vault vault = derive_vault_keys(key_from_args(args));
  const std::string blob = read_stdin();
  auto plain = open_field(vault, kind_from_args(args), as_bytes(blob));
  if (!plain) fail(Unreadable::kMessage);
  write_stdout(as_text(*plain));
  return 0;
}

int text_hash(const Args& args) {
  const Vault vault = derive_vault_keys(key_from_args(args));
  const Hash32 hash = text_content_hash(vault, read_stdin());
  std::cout << to_hex(hash.data(), hash.size()) << '\n';
  return 0;
}

int files_hash(const Args& args) {
  const Vault vault = derive_vault_keys(key_from_args(args));
  const Hash32 hash = files_content_hash(vault, args.positional());
  std::cout << to_hex(hash.data(), hash.size()) << '\n';
  return 0;
}

int normalize_ids(const Args& args) {
  for (const std::string& id : normalize_app_ids(args.positional())) std::cout << id << '\n';
  return 0;
}

const Registration kContext({"context", "NAME", {}, context});
const Registration kSeal({"seal", "--kind KIND --key-hex HEX64 < plain > blob", {"--kind", "--key-hex"}, seal});
const Registration kOpen({"open", "--kind KIND --key-hex HEX64 < blob > plain", {"--kind", "--key-hex"}, open});
const Registration kTextHash({"text-hash", "--key-hex HEX64 < text", {"--key-hex"}, text_hash});
const Registration kFilesHash({"files-hash", "--key-hex HEX64 PATH...", {"--key-hex"}, files_hash});
const Registration kNormalize({"normalize-app-ids", "ID...", {}, normalize_ids});

}  // namespace
}  // namespace kelo::probe
