#pragma once
// What every executable of the program does first in main, before any file
// is made: files and folders it creates are private to the user (umask 077),
// whatever mode the code that creates them asks for (SQLite's database, WAL
// and shared-memory files included).

namespace kelo::desktop {

void start_private_process();

}  // namespace kelo::desktop
