// A keyring with no default collection (its own test program: it runs on a
// gnome-keyring started without a login keyring, and nothing on its bus
// shows the prompt that would make one, until the last test starts the
// keyring's own prompter).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "linux_system.hpp"
#include "secret_protector.hpp"
#include "state/history_key.hpp"
#include "temp_folder.hpp"

// Last: X11's macros (None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kelo::platform::linux_desktop;
using kelo::desktop::load_history_key;
using kelo::desktop::MemoryReasonKind;

namespace {

bool has_default_collection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!service) return false;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, nullptr);
  const bool found = collection != nullptr;
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return found;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool prompter_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// The keyring's own prompter, as the bus starts it on a desktop (kept
// running: on its own it quits after ten idle seconds); ended when dropped.
class Prompter {
 public:
  Prompter() {
    ::setenv("GCR_PERSIST", "1", 1);
    char* argv[] = {const_cast<char*>("/usr/libexec/gcr-prompter"), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Prompter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The prompter's dialog shows on the test's display. A window may go while
// it is looked at: that error is no failure.
bool prompter_dialog_shown() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool shown = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes{};
      XClassHint hint{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (!XGetClassHint(display, children[i], &hint)) continue;
      shown = hint.res_name && std::string_view(hint.res_name) == "gcr-prompter";
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return shown;
}

}  // namespace

TEST(SecretProtectorNoDefault, MakingNoDefaultKeyringIsAFailureOfItsOwn) {
  ASSERT_FALSE(has_default_collection());
  const ProtectBytes key(32, 0x5A);
  auto made = protect_secret(key);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().failure, ProtectFailure::NoDefaultKeyring) << made.error().text;
  EXPECT_FALSE(has_default_collection());

  // What the user is told, and nothing is stored.
  LinuxSystem system;
  auto blob = system.protect(key);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().kind, kelo::platform::ErrorKind::NotFound) << blob.error().text;
  const kelo::test::TempFolder first_start;
  auto new_key = load_history_key(first_start.path(), system);
  ASSERT_FALSE(new_key);
  EXPECT_EQ(new_key.error().kind, MemoryReasonKind::NoDefaultKeyring) << new_key.error().text;
  EXPECT_FALSE(std::filesystem::exists(first_start / "history.key"));
}

// With the keyring's own prompter its dialog shows, and protect waits for
// the user; a stop meanwhile (the program ends) dismisses the dialog, and
// protect fails as if the user had cancelled. Last: the prompter stays on
// the bus for a moment after it ends.
TEST(SecretProtectorNoDefault, AStopDismissesTheKeyringsDialog) {
  const Prompter prompter;
  ASSERT_TRUE(prompter.started());
  ASSERT_TRUE(eventually(prompter_on_bus)) << "the keyring's prompter did not start";
  std::stop_source stop;
  bool dialog_shown = false;
  std::jthread stopper;
  const kelo::platform::ProtectPrompt prompt{.asking =
                                                 [&] {
                                                   stopper = std::jthread([&] {
                                                     dialog_shown = eventually(prompter_dialog_shown);
                                                     stop.request_stop();
                                                   });
                                                 },
                                             .stop = stop.get_token()};
  auto made = protect_secret(ProtectBytes(32, 0x5B), prompt);
  stopper.join();
  EXPECT_TRUE(dialog_shown) << "the keyring's dialog never showed";
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().failure, ProtectFailure::NoDefaultKeyring) << made.error().text;
  EXPECT_TRUE(eventually([] { return !prompter_dialog_shown(); })) << "the dialog stayed";
  EXPECT_FALSE(has_default_collection());
}
