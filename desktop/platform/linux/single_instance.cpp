/*
 * Keeps one running instance per user by pairing an exclusive flock with a Unix socket in the
 * instance folder. claim takes the lock. When another process holds it, claim can hand the start
 * over by connecting within a deadline, sending kSecondStartLine and waiting for
 * kSecondStartTaken. The lock holder binds the socket, and its constructor starts a listener
 * thread. That thread polls a wake eventfd, the listening socket and each peer. A peer of the same
 * user that sends exactly the line has the handler posted to the main thread and then gets the
 * answer. The destructor wakes and joins the listener, removes the socket file and closes the lock
 * last.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace kelo::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

// The cap on a peer's line: a read that reaches it without a newline ends that peer.
constexpr std::size_t kMaxLine = 64;
// The number of peers served at once; past it the listening socket is left out of the poll set, so
// further starts wait in the kernel backlog.
constexpr std::size_t kMaxPeers = 64;
constexpr int kBacklog = 64;
constexpr auto kPeerWindow = std::chrono::milliseconds(500);
// A second start tries this long to reach the first and hear its answer
// (a first instance may still be binding its socket).
constexpr auto kHandOverWindow = std::chrono::seconds(5);
// The pause between connect attempts while the first instance is not yet listening or its backlog
// is full.
constexpr auto kConnectPause = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// Reads errno when called, so a caller that closes descriptors first must restore errno (as claim
// does) or build the error before closing.
std::unexpected<PlatformError> system_error(ErrorKind kind, std::string what) {
  return platform_error(kind, what + ": " + std::strerror(errno));
}

// Fails when the path and its terminating null do not fit sun_path; on Linux that refuses a path
// of 108 characters or more.
bool make_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The milliseconds left, as poll's int timeout: 0 once the deadline passed, and clamped to one
// minute so the cast cannot overflow. Deadlines here are at most a few seconds.
int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on `fd` until the deadline; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd one{fd, events, 0};
    // After EINTR the next pass recomputes the time still left, so retries never extend past the
    // deadline.
    const int ready = poll(&one, 1, ms_until(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Connects without blocking past the deadline (a full backlog makes a
// blocking connect wait).
int connect_before(const sockaddr_un& address, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // On a Unix socket a non-blocking connect either completes at once or fails, so 0 here means
    // connected.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    close(fd);
    // EAGAIN: the backlog is full; ENOENT, ECONNREFUSED: not listening yet.
    if (error != EAGAIN && error != ENOENT && error != ECONNREFUSED && error != EINTR) return -1;
    // Never sleeps past the deadline, so the loop ends within kHandOverWindow: with 30 ms left it
    // sleeps 30 ms, not 50.
    std::this_thread::sleep_for(std::min<Clock::duration>(kConnectPause, deadline - Clock::now()));
  }
  return -1;
}

// True once the first instance acknowledged the line.
bool send_second_start(const fs::path& socket_path) {
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return false;
  const auto deadline = Clock::now() + kHandOverWindow;
  const int fd = connect_before(address, deadline);
  if (fd < 0) return false;
  std::size_t sent = 0;
  // Sends may be partial on the non-blocking socket; the loop resumes from `sent`, and a busy
  // socket waits for POLLOUT until the deadline.
  while (sent < kSecondStartLine.size()) {
    const ssize_t n = send(fd, kSecondStartLine.data() + sent, kSecondStartLine.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && wait_for(fd, POLLOUT, deadline)) {
      continue;
    } else {
      close(fd);
      return false;
    }
  }
  std::string answer;
  while (answer.size() < kSecondStartTaken.size()) {
    char buffer[kMaxLine];
    // Asks only for the rest of the answer, so no bytes past it are read; an answer that differs
    // fails the comparison below.
    const ssize_t n = recv(fd, buffer, kSecondStartTaken.size() - answer.size(), 0);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && wait_for(fd, POLLIN, deadline)) {
      continue;
    } else {
      // A close, an error or a passed deadline ends the read, and whatever arrived is compared.
      break;
    }
  }
  close(fd);
  return answer == kSecondStartTaken;
}

bool is_private_folder_of_ours(const struct stat& info) {
  // Masks the permission bits only, so set-id and sticky bits are ignored while read, write and
  // execute must be exactly owner-only.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

}  // namespace

Result<fs::path> runtime_folder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || !*value) return platform_error(ErrorKind::NotFound, "XDG_RUNTIME_DIR is not set");
  const fs::path folder(value);
  if (!folder.is_absolute()) return platform_error(ErrorKind::InvalidData, "XDG_RUNTIME_DIR is not an absolute path");
  struct stat info {};
  // stat follows links here, since the runtime folder comes from the environment; the shared
  // temporary folder uses lstat instead.
  if (stat(value, &info) != 0) return system_error(ErrorKind::NotFound, "XDG_RUNTIME_DIR cannot be read");
  if (!S_ISDIR(info.st_mode)) return platform_error(ErrorKind::InvalidData, "XDG_RUNTIME_DIR is not a folder");
  if (info.st_uid != geteuid()) return platform_error(ErrorKind::Denied, "XDG_RUNTIME_DIR belongs to another user");
  if ((info.st_mode & 0777) != 0700) return platform_error(ErrorKind::Denied, "XDG_RUNTIME_DIR is open to other users");
  return folder;
}

Result<fs::path> private_instance_folder(std::string_view app_id) {
  const char* tmp = std::getenv("TMPDIR");
  // A relative or empty TMPDIR falls back to /tmp: app id "x" and uid 1000 give "/tmp/x-1000".
  const fs::path base = tmp && *tmp && fs::path(tmp).is_absolute() ? fs::path(tmp) : fs::path("/tmp");
  const fs::path folder = base / (std::string(app_id) + "-" + std::to_string(geteuid()));
  // EEXIST is not a failure: an existing entry is checked below, whoever made it.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_error(ErrorKind::Io, "the instance folder " + folder.string() + " cannot be made");
  }
  // lstat: a link planted in a shared folder is never followed.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return system_error(ErrorKind::Io, "the instance folder cannot be read");
  if (!is_private_folder_of_ours(info)) {
    return platform_error(ErrorKind::Denied, "the instance folder " + folder.string() + " is not a private folder of ours");
  }
  return folder;
}

Result<fs::path> instance_folder(std::string_view app_id) {
  auto runtime = runtime_folder();
  if (runtime) return runtime;
  auto own = private_instance_folder(app_id);
  if (own) return own;
  // Both failed: the kind is the private folder's, and the text gives both reasons, the runtime
  // folder's first.
  return platform_error(own.error().kind, runtime.error().text + "; " + own.error().text);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder, std::string_view app_id,
                                                              SecondInstanceHandler handler, MainPoster post,
                                                              bool hand_over, bool& another_runs) {
  another_runs = false;
  // The id becomes part of file names, so an empty id, a slash or a leading dot (which covers "."
  // and "..") is refused.
  if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id.starts_with('.')) {
    return platform_error(ErrorKind::InvalidData, "the application id cannot name a file");
  }
  const fs::path lock_path = folder / (std::string(app_id) + ".lock");
  const fs::path socket_path = folder / (std::string(app_id) + ".sock");
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return platform_error(ErrorKind::InvalidData, "the socket path is too long");

  // O_NOFOLLOW makes the open fail when the lock path is a link, rather than follow it; 0600 keeps
  // the file to this user.
  const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return system_error(ErrorKind::Io, "the instance lock cannot be opened");
  // LOCK_NB turns a held lock into an immediate EWOULDBLOCK. The kernel drops a flock when its
  // holder's descriptor closes, also when the holder dies.
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(lock_fd);
    if (error != EWOULDBLOCK) {
      // errno is restored, since close may have changed it, before system_error reads it.
      errno = error;
      return system_error(ErrorKind::Io, "the instance lock cannot be taken");
    }
    // Another start holds the lock: it runs, even if it does not answer yet.
    if (hand_over && !send_second_start(socket_path)) {
      return platform_error(ErrorKind::Busy, "the running instance did not take this start");
    }
    another_runs = true;
    // Null with another_runs set tells the caller to give way; with hand_over false the running
    // instance is never told of this start.
    return nullptr;
  }

  // Holding the lock, any socket file left here is stale.
  unlink(socket_path.c_str());
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // accepted until none waits
  if (listen_fd < 0) {
    close(lock_fd);
    return system_error(ErrorKind::Io, "the instance socket cannot be made");
  }
  // umask 0177 clears every group and other bit and the owner's execute bit, so the socket file is
  // made with at most 0600 and other users cannot connect.
  const mode_t old_mask = umask(0177);
  // bind fails while a file exists at the path, which is why a stale one is unlinked first.
  const int bound = bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0 || ::listen(listen_fd, kBacklog) != 0) {
    auto error = system_error(ErrorKind::Io, "the instance socket cannot listen");
    close(listen_fd);
    close(lock_fd);
    return error;
  }
  // The counter starts at 0, and the destructor's write makes it readable, which is the listener's
  // signal to stop.
  const int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    auto error = system_error(ErrorKind::Io, "the instance listener cannot start");
    close(listen_fd);
    close(lock_fd);
    return error;
  }
  // Built with new because the constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<SingleInstance>(
      new SingleInstance(lock_fd, listen_fd, wake_fd, socket_path, std::move(handler), std::move(post)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_fd, fs::path socket_path,
                               SecondInstanceHandler handler, MainPoster post)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      socket_path_(std::move(socket_path)),
      handler_(std::move(handler)),
      post_(std::move(post)) {
  // Started in the body, once every member serve_loop reads has been set.
  listener_ = std::thread([this] { serve_loop(); });
}

SingleInstance::~SingleInstance() {
  // Writing 1 to the eventfd wakes the listener's poll; the listener then closes its peers and
  // returns, so the join does not hang.
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  // Removed before the lock is released, so a start that takes the lock afterwards meets no socket
  // file of this instance.
  unlink(socket_path_.c_str());
  close(wake_fd_);
  close(listen_fd_);
  close(lock_fd_);  // releases the lock
}

// One accepted connection: its non-blocking descriptor, the time by which its line must be
// complete, and the bytes read so far.
struct SingleInstance::Peer {
  int fd;
  Clock::time_point deadline;
  std::string line{};
};

void SingleInstance::serve_loop() {
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  while (true) {
    // Peers past their deadline go; a full set leaves new ones in the backlog.
    const auto now = Clock::now();
    // A peer whose window ran out is closed without an answer; its sender sees the close or its
    // own deadline pass.
    std::erase_if(peers, [now](const Peer& peer) {
      if (peer.deadline > now) return false;
      close(peer.fd);
      return true;
    });
    // Fixed slots: 0 is the wake eventfd and 1 the listening socket (fd -1 makes poll skip it
    // while peers are full), and peer i sits at i + 2.
    fds.assign({{wake_fd_, POLLIN, 0}, {peers.size() < kMaxPeers ? listen_fd_ : -1, POLLIN, 0}});
    auto next = Clock::time_point::max();
    for (const Peer& peer : peers) {
      fds.push_back({peer.fd, POLLIN, 0});
      next = std::min(next, peer.deadline);
    }
    // With no peers the poll waits without a timeout for a wake or a connection. Otherwise it
    // waits until the earliest deadline, at least 1 ms, so a deadline under a millisecond away
    // does not spin.
    const int timeout = peers.empty() ? -1 : std::max(1, ms_until(next));
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the eventfd, also an error, stops the loop, and the peers still open are closed
    // after it.
    if (fds[0].revents) break;
    // Read before accepting: the new peers are not in `fds`.
    std::vector<Peer> kept;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      // A peer with no event is kept untouched. POLLHUP or POLLERR also counts as an event, and
      // read_from then sees 0 or an error and the peer is dropped.
      if (fds[i + 2].revents == 0 || read_from(peers[i])) {
        kept.push_back(std::move(peers[i]));
      } else {
        close(peers[i].fd);
      }
    }
    peers = std::move(kept);
    if (fds[1].revents & POLLIN) accept_peers(peers);
  }
  for (const Peer& peer : peers) close(peer.fd);
}

void SingleInstance::accept_peers(std::vector<Peer>& peers) {
  // Accepts while there is room; at kMaxPeers the rest stay queued until a later pass.
  while (peers.size() < kMaxPeers) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: none waits
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED gives the uid of the connecting process; a connection from any other user is
    // closed at once, unanswered.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != geteuid()) {
      close(fd);
      continue;
    }
    peers.push_back(Peer{.fd = fd, .deadline = Clock::now() + kPeerWindow});
  }
}

bool SingleInstance::read_from(Peer& peer) {
  char buffer[kMaxLine];
  // Reads at most what the line may still take, so it never grows past kMaxLine: with 20 bytes
  // held, at most 44 more are read.
  const ssize_t got = recv(peer.fd, buffer, kMaxLine - peer.line.size(), 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // 0 is the peer closing before a full line, so it is dropped.
  if (got <= 0) return false;
  peer.line.append(buffer, static_cast<std::size_t>(got));
  // A partial line waits for more within the peer's window; 64 bytes without a newline go on to
  // the comparison and fail it.
  if (peer.line.size() < kMaxLine && !peer.line.ends_with('\n')) return true;
  // Only an exact match counts: extra bytes after the newline, a missing handler or a missing
  // poster end the peer without an answer.
  if (peer.line != kSecondStartLine || !handler_ || !post_) return false;
  // Copied into the job, so the posted work holds its own handler instead of reaching into this
  // object.
  const auto handler = handler_;
  // The answer goes out only after the post succeeded; a start whose line could not be posted
  // hears nothing, and its claim reports Busy.
  if (!post_([handler] { handler({}, {}); })) return false;
  // The socket is fresh and the answer short: it fits its buffer.
  static_cast<void>(send(peer.fd, kSecondStartTaken.data(), kSecondStartTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
  // Done either way: the caller closes the peer after the answer.
  return false;
}

}  // namespace kelo::platform::linux_desktop
