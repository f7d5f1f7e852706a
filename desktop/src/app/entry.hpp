#pragma once
// The program's start on any platform: the single-instance hand-over, the
// schemes, the pages' command bridge, then setup, then the event loop.

#include <expected>
#include <memory>

#include "app/setup.hpp"

namespace kelo::desktop {

// Who asked for a start: the user, or the supervisor after the program
// ended abnormally (such a start hands nothing over to a running program).
enum class StartCause { User, Restart };

// Everything up to the event loop. The exit code when this start must end
// now: 0 after handing over to a running instance (or, for a restart,
// finding one), 1 when a running instance did not take this start or setup
// failed (both in an error box).
std::expected<std::unique_ptr<StartedApp>, int> start_program(platform::Platform platform, const AppContext& context,
                                                              const InstallState& install = install_app_state,
                                                              StartCause cause = StartCause::User);

// start_program, then the event loop on the calling (main) thread; the exit
// code of the loop. What start-up made is left to the process's end.
int run_program(platform::Platform platform, const AppContext& context, StartCause cause);

}  // namespace kelo::desktop
