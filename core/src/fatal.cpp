/*
 * Ends the process on an unrecoverable error: an installed handler runs first, then the message
 * and source location are printed to stderr and abort is called.
 */
#include "kelo/core/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kelo::core {

namespace {
std::atomic<FatalHandler> g_handler{nullptr};
}

void set_fatal_handler(FatalHandler handler) { g_handler.store(handler); }

void fatal(std::string_view message, const std::source_location& where) {
  // The process aborts even if the handler returns.
  if (FatalHandler handler = g_handler.load()) handler(message, where);
  std::fprintf(stderr, "panic at %s:%u:%u: %.*s\n", where.file_name(), where.line(), where.column(),
               static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace kelo::core
