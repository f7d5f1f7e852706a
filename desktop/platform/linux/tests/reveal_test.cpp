// Showing a file in the file manager and opening addresses on Linux: the
// file manager's D-Bus interface first, xdg-open of the parent folder
// without it, paths always one argument, and the caller never waits.
// Runs on a private session bus that starts no service (scripts/
// bare-session-bus.conf): the file managers installed on the machine, whose
// services a standard bus would start, take no part. Each test waits for its
// own reveal to end, so none reaches the next test's fakes.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "linux_system.hpp"
#include "opener.hpp"
#include "temp_folder.hpp"

namespace kelo::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using kelo::test::read_file;
using kelo::test::TempFolder;
using kelo::test::write_file;

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A file manager on the session bus that records the URIs it is asked to
// show, served from a thread with its own main context.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owned_; }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &iter, &startup);
      std::vector<std::string> uris;
      const gchar* uri = nullptr;
      while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
      g_variant_iter_free(iter);
      std::lock_guard lock(self->mutex_);
      self->uris_ = std::move(uris);
    }
    // Recorded first: the caller, once answered, reads them.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         static_cast<GDBusConnectionFlags>(
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, nullptr)
                                   : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (bus && node) {
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      changed_.notify_all();
    }
    g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> uris_;
};

// A fake xdg-open first on $PATH: once `release` exists (when given) it
// writes its argument count and arguments, one per line, to `out`.
class FakeXdgOpen {
 public:
  explicit FakeXdgOpen(const fs::path& folder, bool wait_for_release = false)
      : bin_(folder / "bin"), out_(folder / "argv"), release_(folder / "release") {
    fs::create_directories(bin_);
    std::string script = "#!/bin/sh\n";
    if (wait_for_release) {
      script += "i=0; while [ ! -e '" + release_.string() + "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                "[ -e '" + release_.string() + "' ] || { echo 'not released' > '" + out_.string() + "'; exit 1; }\n";
    }
    script += "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + out_.string() + ".part'\n"
              "mv '" + out_.string() + ".part' '" + out_.string() + "'\n";
    write_file(bin_ / "xdg-open", script);
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", old_path_.c_str(), 1); }
  void release() { write_file(release_, ""); }
  // Waits in real time for the script's output.
  std::string wait_for_argv() {
    for (int i = 0; i < 1000 && !fs::exists(out_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return read_file(out_);
  }

 private:
  fs::path bin_, out_, release_;
  std::string old_path_;
};

// `LinuxSystem::reveal_path` runs this on a thread of its own; here the
// test waits for it to end.
TEST(LinuxReveal, TheFileManagerOnTheBusShowsTheFile) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  TempFolder folder;
  FakeXdgOpen xdg_open(folder.path());
  FakeFileManager manager;
  ASSERT_TRUE(manager.owns_name());
  const fs::path file = folder / "logs dir" / "kelo.log";
  ASSERT_TRUE(reveal_in_file_manager(file.string()));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(manager.uris(), std::vector<std::string>{uri});
  g_free(uri);
  EXPECT_FALSE(fs::exists(folder / "argv"));
}

TEST(LinuxReveal, WithoutAFileManagerTheParentFolderIsOpenedAsOneArgument) {
  TempFolder folder;
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  FakeXdgOpen xdg_open(folder.path());
  const fs::path odd = folder / "a b $(touch pwned)";
  fs::create_directories(odd);
  ASSERT_TRUE(reveal_in_file_manager((odd / "kelo.log").string()));
  EXPECT_EQ(read_file(folder / "argv"), "1\n" + odd.string() + "\n");
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(LinuxSystem().reveal_path("relative/kelo.log"));
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(LinuxReveal, OpeningAnAddressNeverWaitsForTheOpener) {
  TempFolder folder;
  FakeXdgOpen xdg_open(folder.path(), /*wait_for_release=*/true);
  // Were open_path to wait for xdg-open, the script would give up first.
  ASSERT_TRUE(LinuxSystem().open_path("https://example.org/a b?c=$(id)"));
  xdg_open.release();
  EXPECT_EQ(xdg_open.wait_for_argv(), "1\nhttps://example.org/a b?c=$(id)\n");
  EXPECT_FALSE(LinuxSystem().open_path("--help"));
}

TEST(LinuxReveal, TheSynchronousFormReportsAFailedOpener) {
  TempFolder folder;
  FakeXdgOpen xdg_open(folder.path());
  write_file(folder / "bin" / "xdg-open", "#!/bin/sh\nexit 3\n");
  const auto revealed = reveal_in_file_manager((folder / "x" / "kelo.log").string());
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().text, "xdg-open failed");
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
