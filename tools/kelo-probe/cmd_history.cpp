// Opening the history database.
#include <iostream>

#include "kelo/core/history.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using namespace kelo::core;

// Needs exactly one database path plus --key-hex. It prints one line such as "clips 3 collections
// 1 unreadable 0", where the last count is the store's unreadable field.
int open_history_command(const Args& args) {
  if (args.positional().size() != 1) fail("usage: open-history DB --key-hex HEX64");
  const Vault vault = derive_vault_keys(key_from_args(args));
  auto history = open_history(args.positional()[0], vault, default_settings());
  if (!history) fail(history.error().message());
  std::cout << "clips " << history->clips.size() << " collections " << history->collections.size()
            << " unreadable " << history->store.unreadable << '\n';
  return 0;
}

const Registration kOpenHistory({"open-history", "DB --key-hex HEX64", {"--key-hex"}, open_history_command});

}  // namespace
}  // namespace kelo::probe
