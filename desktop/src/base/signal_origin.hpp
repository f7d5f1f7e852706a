#pragma once
// Crash signals another process sent. A fault's signal (SIGSEGV, SIGTRAP,
// ...) can also be sent with kill(1): the program tells its supervisor
// (base/supervisor_link.hpp) of such a signal before it ends by it, so that
// someone's signal is not logged as a fault of the program.

namespace kelo::desktop {

// Catches the crash signals once per process, early in main. A signal
// another process sent is told to the supervisor and ends the program by
// it; a fault or the program's own signal goes to the handler that was
// there before, or ends the program as it would have.
void note_crash_signals_sent();

}  // namespace kelo::desktop
