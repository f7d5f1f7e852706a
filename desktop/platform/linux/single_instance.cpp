#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kelo::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLine = 64;
constexpr auto kReadWindow = std::chrono::seconds(1);
constexpr int kConnectTries = 20;  // 50 ms apart: a first instance still binding its socket

std::unexpected<PlatformError> system_error(ErrorKind kind, std::string what) {
  return platform_error(kind, what + ": " + std::strerror(errno));
}

bool make_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool send_second_start(const fs::path& socket_path) {
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return false;
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const ssize_t sent = send(fd, kSecondStartLine.data(), kSecondStartLine.size(), MSG_NOSIGNAL);
      close(fd);
      return sent == static_cast<ssize_t>(kSecondStartLine.size());
    }
    close(fd);
    usleep(50'000);
  }
  return false;
}

}  // namespace

Result<fs::path> runtime_folder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || !*value) return platform_error(ErrorKind::NotFound, "XDG_RUNTIME_DIR is not set");
  const fs::path folder(value);
  if (!folder.is_absolute()) return platform_error(ErrorKind::InvalidData, "XDG_RUNTIME_DIR is not an absolute path");
  struct stat info {};
  if (stat(value, &info) != 0) return system_error(ErrorKind::NotFound, "XDG_RUNTIME_DIR cannot be read");
  if (!S_ISDIR(info.st_mode)) return platform_error(ErrorKind::InvalidData, "XDG_RUNTIME_DIR is not a folder");
  if (info.st_uid != geteuid()) return platform_error(ErrorKind::Denied, "XDG_RUNTIME_DIR belongs to another user");
  if ((info.st_mode & 0777) != 0700) return platform_error(ErrorKind::Denied, "XDG_RUNTIME_DIR is open to other users");
  return folder;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder, std::string_view app_id,
                                                              SecondInstanceHandler handler, MainPoster post,
                                                              bool& handed_over) {
  handed_over = false;
  if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id.starts_with('.')) {
    return platform_error(ErrorKind::InvalidData, "the application id cannot name a file");
  }
  const fs::path lock_path = folder / (std::string(app_id) + ".lock");
  const fs::path socket_path = folder / (std::string(app_id) + ".sock");
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return platform_error(ErrorKind::InvalidData, "the socket path is too long");

  const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return system_error(ErrorKind::Io, "the instance lock cannot be opened");
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(lock_fd);
    if (error != EWOULDBLOCK) {
      errno = error;
      return system_error(ErrorKind::Io, "the instance lock cannot be taken");
    }
    // Another start holds the lock: it runs, even if it does not answer yet.
    send_second_start(socket_path);
    handed_over = true;
    return nullptr;
  }

  // Holding the lock, any socket file left here is stale.
  unlink(socket_path.c_str());
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    close(lock_fd);
    return system_error(ErrorKind::Io, "the instance socket cannot be made");
  }
  const mode_t old_mask = umask(0177);
  const int bound = bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0 || ::listen(listen_fd, 4) != 0) {
    auto error = system_error(ErrorKind::Io, "the instance socket cannot listen");
    close(listen_fd);
    close(lock_fd);
    return error;
  }
  const int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    auto error = system_error(ErrorKind::Io, "the instance listener cannot start");
    close(listen_fd);
    close(lock_fd);
    return error;
  }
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
  listener_ = std::thread([this] { accept_loop(); });
}

SingleInstance::~SingleInstance() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  unlink(socket_path_.c_str());
  close(wake_fd_);
  close(listen_fd_);
  close(lock_fd_);  // releases the lock
}

void SingleInstance::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int peer = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    serve(peer);
    close(peer);
  }
}

void SingleInstance::serve(int peer) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != geteuid()) return;
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kReadWindow;
  while (line.size() < kMaxLine && !line.ends_with('\n')) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd fds[2] = {{peer, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0 || fds[1].revents) return;
    char buffer[kMaxLine];
    const ssize_t got = recv(peer, buffer, kMaxLine - line.size(), 0);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  if (line != kSecondStartLine || !handler_) return;
  const auto handler = handler_;
  const auto job = [handler] { handler({}, {}); };
  if (!post_ || !post_(job)) return;
}

}  // namespace kelo::platform::linux_desktop
