#pragma once
// A foundation header that reaches up into the shared state: refused.
#include "base/log.hpp"
#include "state/config.hpp"
