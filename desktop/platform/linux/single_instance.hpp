#pragma once
// One running instance per user: the first start holds an flock on
// "$XDG_RUNTIME_DIR/{id}.lock" and listens on the Unix socket "{id}.sock"
// beside it (a path, never the abstract namespace). A later start connects,
// sends one fixed line and gives way. The first instance accepts only peers
// of its own user, reads at most 64 bytes for at most 1 s per peer, and
// hands each good line to its handler through `post`.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "kelo/platform/error.hpp"
#include "kelo/platform/system.hpp"

namespace kelo::platform::linux_desktop {

// What a second start sends.
inline constexpr std::string_view kSecondStartLine = "kelo: second start\n";

// Carries a job to the main thread; false when it cannot.
using MainPoster = std::function<bool(std::function<void()> job)>;

// The runtime folder from $XDG_RUNTIME_DIR when it is absolute, a folder,
// owned by this user and closed to others (0700); the error says why not.
Result<std::filesystem::path> runtime_folder();

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the instance in `folder`: none after handing this start over to the
  // running instance; the listening first instance otherwise.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder, std::string_view app_id,
                                                       SecondInstanceHandler handler, MainPoster post,
                                                       bool& handed_over);

  std::filesystem::path socket_path() const { return socket_path_; }

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path,
                 SecondInstanceHandler handler, MainPoster post);
  void accept_loop();
  void serve(int peer);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;  // written to stop the listener
  std::filesystem::path socket_path_;
  SecondInstanceHandler handler_;
  MainPoster post_;
  std::thread listener_;
};

}  // namespace kelo::platform::linux_desktop
