#pragma once
// The whole platform layer as the program receives it: one implementation of
// each interface, alive for the life of the process.

#include "kelo/platform/clipboard.hpp"
#include "kelo/platform/clock.hpp"
#include "kelo/platform/desktop.hpp"
#include "kelo/platform/input.hpp"
#include "kelo/platform/shell.hpp"
#include "kelo/platform/system.hpp"

namespace kelo::platform {

struct Platform {
  Clipboard& clipboard;
  Desktop& desktop;
  Input& input;
  System& system;
  Shell& shell;
  Clock& clock;
};

}  // namespace kelo::platform
