/*
 * Starts programs from an argument vector without a shell, either reaping them on a detached
 * thread or waiting for their exit status, and shows a path in the file manager. start_child is
 * shared by both ways of starting; revealing tries the D-Bus call first and only then runs
 * xdg-open, so the caller blocks through both.
 */
#include "opener.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>

extern char** environ;

namespace kelo::platform::linux_desktop {

namespace {

// posix_spawnp takes non-const char pointers, so each string is cast, and the array ends with the
// null the call needs; a non-zero return is reported as NotFound.
Result<pid_t> start_child(const std::vector<std::string>& argv) {
  if (argv.empty()) return platform_error(ErrorKind::InvalidData, "nothing to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return platform_error(ErrorKind::NotFound, argv[0] + " cannot be started");
  }
  return pid;
}

int wait_for_child(pid_t pid) {
  int status = 0;
  // A signal interrupting waitpid retries the wait, so the status returned is the child's end.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

Result<void> show_items_over_dbus(const std::string& path) {
  GError* error = nullptr;
  // g_filename_to_uri fails for a relative path, which then takes the xdg-open route.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return platform_error(ErrorKind::InvalidData, take_message(error, "not a local path"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_free(uri);
    return platform_error(ErrorKind::Unsupported, take_message(error, "no session bus"));
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(kFileManagerTimeout.count()), nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) return platform_error(ErrorKind::Failed, take_message(error, "the file manager did not answer"));
  g_variant_unref(reply);
  return {};
}

}  // namespace

Result<void> launch_detached(const std::vector<std::string>& argv) {
  auto pid = start_child(argv);
  if (!pid) return std::unexpected(pid.error());
  std::thread([child = *pid] { wait_for_child(child); }).detach();
  return {};
}

Result<void> run_to_end(const std::vector<std::string>& argv) {
  auto pid = start_child(argv);
  if (!pid) return std::unexpected(pid.error());
  const int status = wait_for_child(*pid);
  // Death by a signal counts as failure just as a non-zero exit does.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return platform_error(ErrorKind::Failed, argv[0] + " failed");
  }
  return {};
}

Result<void> reveal_in_file_manager(const std::string& path) {
  if (show_items_over_dbus(path)) return {};
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // For /home/a/b.txt this opens /home/a; a bare name such as b.txt has no parent and opens /.
  return run_to_end({"xdg-open", parent.empty() ? std::string("/") : parent.string()});
}

}  // namespace kelo::platform::linux_desktop
