// The leak checker's suppressions for the Linux test program: memory the font,
// JavaScript and D-Bus libraries keep for the life of the process (the D-Bus
// one only when a connection is still starting at exit). One definition for
// the whole program, so test files must not define their own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\n";
}
