#pragma once
// Includes of lower layers only: accepted.
#include "base/log.hpp"
#include "clipboard/pixels.hpp"
