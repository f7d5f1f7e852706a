// The navigation rule: allow or deny a URL.
#include <iostream>

#include "base/navigation.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

int nav(const Args& args) {
  if (args.positional().size() != 1) fail("usage: nav URL");
  std::cout << (desktop::is_app_url(args.positional()[0]) ? "allow" : "deny") << '\n';
  return 0;
}

const Registration kNav({"nav", "URL", {}, nav});

}  // namespace
}  // namespace kelo::probe
