// A test-only GTK module that keeps the program's main loop busy on demand,
// as long work on the main thread does. Loaded with
//   GTK_MODULES=/path/to/libkelo-test-main-stall.so KELO_TEST_STALL_DIR=DIR kelo
// it acts in the program only, not in the processes that inherit them. DIR
// holds a named pipe "control"; each line written to it runs a job on the
// main loop that creates DIR/stalled and does not return until DIR/go exists
// (at most 60 s); it removes both files, and DIR/resumed is created once the
// loop has run what waited meanwhile. (No signal: JavaScriptCore takes
// SIGUSR1 and SIGUSR2 may be next.)
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gmodule.h>

#include <unistd.h>

#include <array>
#include <string>

namespace {

std::string& folder() {
  static std::string dir;
  return dir;
}

void mark(const char* name) { (void)g_file_set_contents((folder() + "/" + name).c_str(), "", 0, nullptr); }
bool marked(const char* name) { return g_file_test((folder() + "/" + name).c_str(), G_FILE_TEST_EXISTS); }

gboolean stall(gint fd, GIOCondition, gpointer) {
  std::array<char, 64> lines{};
  while (::read(fd, lines.data(), lines.size()) > 0) {
  }
  g_remove((folder() + "/resumed").c_str());
  mark("stalled");
  const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!marked("go") && g_get_monotonic_time() < end) g_usleep(10'000);
  g_remove((folder() + "/go").c_str());
  g_remove((folder() + "/stalled").c_str());
  // After every job of a higher priority that came meanwhile.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        mark("resumed");
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* dir = g_getenv("KELO_TEST_STALL_DIR");
  if (!dir || std::string(program_invocation_short_name) != "kelo") return;
  folder() = dir;
  // Read and write: the pipe never reads as ended between the test's lines.
  const int fd = ::open((folder() + "/control").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) g_unix_fd_add(fd, G_IO_IN, stall, nullptr);
}
