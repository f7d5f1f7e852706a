/*
 * Sets the umask to 077, stripping group and other bits from every later creation.
 */
#include "base/process_start.hpp"

#include <sys/stat.h>

namespace kelo::desktop {

void start_private_process() { ::umask(077); }

}  // namespace kelo::desktop
