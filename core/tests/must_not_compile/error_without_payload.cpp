// Built twice by ctest: with KELO_CONTROL it must compile; without it the
// error kinds that carry a payload must be refused by the compiler.
#include "kelo/core/error.hpp"

using kelo::core::CoreError;
using kelo::core::CoreErrorKind;

CoreError plain() { return CoreError(CoreErrorKind::InvalidText); }

#ifndef KELO_CONTROL
CoreError db() { return CoreError(CoreErrorKind::Db); }
CoreError not_found() { return CoreError(CoreErrorKind::NotFound); }
CoreError collection_not_found() { return CoreError(CoreErrorKind::CollectionNotFound); }
#endif
