#pragma once
// Internal fatal failures. The core only reports them; the program installs
// the handler that logs and leaves the crash marker.

#include <source_location>
#include <string_view>

namespace kelo::core {

using FatalHandler = void (*)(std::string_view message, const std::source_location& where);

// Installs the handler called by `fatal`; it must not return. Null restores the default
// (message to standard error, then abort).
void set_fatal_handler(FatalHandler handler);

[[noreturn]] void fatal(std::string_view message,
                        const std::source_location& where = std::source_location::current());

}  // namespace kelo::core
