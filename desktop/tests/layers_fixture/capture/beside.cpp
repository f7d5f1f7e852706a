// A feature that includes another feature of its layer: refused.
#include "capture/watcher.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/history.hpp"
#include "paste/viewer.hpp"
