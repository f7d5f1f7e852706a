#pragma once
// One running instance per user: the first start holds an flock on
// "{folder}/{id}.lock" and listens on the Unix socket "{id}.sock" beside it
// (a path, never the abstract namespace), in $XDG_RUNTIME_DIR or, when that
// is unusable, in a private folder of our own under the temporary folder. A
// later start connects, sends one fixed line and gives way once the first
// has acknowledged it. The first instance serves up to 64 peers at once on
// one poll set, accepts only peers of its own user, reads at most 64 bytes
// within 500 ms per peer, hands each good line to its handler through
// `post` and then answers the acknowledgement.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelo/platform/error.hpp"
#include "kelo/platform/system.hpp"

namespace kelo::platform::linux_desktop {

// What a second start sends, and what the first answers once it took it.
inline constexpr std::string_view kSecondStartLine = "kelo: second start\n";
inline constexpr std::string_view kSecondStartTaken = "kelo: taken\n";

// Carries a job to the main thread; false when it cannot.
using MainPoster = std::function<bool(std::function<void()> job)>;

// The runtime folder from $XDG_RUNTIME_DIR when it is absolute, a folder,
// owned by this user and closed to others (0700); the error says why not.
Result<std::filesystem::path> runtime_folder();

// "{tmp}/{app_id}-{uid}" ({tmp}: $TMPDIR when absolute, else /tmp), made
// 0700 when missing; refused unless it is a folder (not a link) of this
// user closed to others.
Result<std::filesystem::path> private_instance_folder(std::string_view app_id);

// Where the hand-over lives: the runtime folder, else the private folder.
Result<std::filesystem::path> instance_folder(std::string_view app_id);

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the instance in `folder`: none when another instance runs (after
  // handing this start over to it when `hand_over` is set); the listening
  // first instance otherwise. A running instance that did not acknowledge
  // the hand-over within a few seconds is a `Busy` error.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder, std::string_view app_id,
                                                       SecondInstanceHandler handler, MainPoster post, bool hand_over,
                                                       bool& another_runs);

  std::filesystem::path socket_path() const { return socket_path_; }

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path,
                 SecondInstanceHandler handler, MainPoster post);
  struct Peer;
  void serve_loop();
  void accept_peers(std::vector<Peer>& peers);
  // False once the peer is done with (answered or refused).
  bool read_from(Peer& peer);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;  // written to stop the listener
  std::filesystem::path socket_path_;
  SecondInstanceHandler handler_;
  MainPoster post_;
  std::thread listener_;
};

}  // namespace kelo::platform::linux_desktop
