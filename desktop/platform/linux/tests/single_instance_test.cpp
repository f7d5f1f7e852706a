// One instance per user over a Unix socket in the runtime folder or a
// private folder of ours: hand-over, a stale socket, peers of another user,
// silent peers, a running instance that does not answer, and folders not ours.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <thread>

#include "single_instance.hpp"

namespace kelo::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kId = "org.kelo.test";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelo-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    chmod(folder_.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Claims with a handler that counts second starts (run at once: no loop here).
  Result<std::unique_ptr<SingleInstance>> claim(bool& another_runs, bool hand_over = true) {
    return SingleInstance::claim(
        folder_, kId, [this](std::vector<std::string>, std::string) { ++starts_; },
        [](std::function<void()> job) { return job(), true; }, hand_over, another_runs);
  }

  bool wait_for_starts(int n) {
    for (int i = 0; i < 200 && starts_ < n; ++i) std::this_thread::sleep_for(10ms);
    return starts_ == n;
  }

  fs::path folder_;
  std::atomic<int> starts_{0};
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndTheFirstHearsIt) {
  bool handed_over = true;
  auto first = claim(handed_over);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(*first);
  EXPECT_FALSE(handed_over);
  struct stat info {};
  ASSERT_EQ(stat((*first)->socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A start that hands nothing over (a restart) only learns that one runs:
  // a line sent would have been acknowledged, after the handler, by now.
  bool runs = false;
  auto restart = claim(runs, false);
  ASSERT_TRUE(restart);
  EXPECT_TRUE(runs);
  EXPECT_EQ(*restart, nullptr);
  EXPECT_EQ(starts_, 0);

  auto second = claim(handed_over);
  ASSERT_TRUE(second);
  EXPECT_TRUE(handed_over);
  EXPECT_EQ(*second, nullptr);
  EXPECT_TRUE(wait_for_starts(1));

  // Once the first ends, the next start is the first again.
  first->reset();
  auto third = claim(handed_over);
  ASSERT_TRUE(third && *third);
  EXPECT_FALSE(handed_over);
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  // Left by a run that died: a socket file nobody listens on.
  const fs::path stale = folder_ / (std::string(kId) + ".sock");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);

  bool handed_over = true;
  auto first = claim(handed_over);
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE(handed_over);
  bool again = false;
  ASSERT_TRUE(claim(again));
  EXPECT_TRUE(again);
  EXPECT_TRUE(wait_for_starts(1));
}

TEST_F(SingleInstanceTest, PeersOfAnotherUserAndOtherLinesAreIgnored) {
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  bool handed_over = false;
  auto first = claim(handed_over);
  ASSERT_TRUE(first && *first);
  // Opened up by mistake: the socket itself is still checked per peer.
  chmod(folder_.c_str(), 0711);
  chmod((*first)->socket_path().c_str(), 0666);

  const auto send_from = [&](uid_t uid, std::string_view line) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(nobody->pw_gid) != 0 || setuid(uid) != 0) _exit(2);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (*first)->socket_path().c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
      // A refused peer may find the connection closed before it writes.
      _exit(send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const int foreign = send_from(nobody->pw_uid, kSecondStartLine);
  EXPECT_TRUE(foreign == 0 || foreign == 4) << "connects: " << foreign;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(starts_, 0) << "a peer of another user is not heard";

  // Our own user, but not the fixed line, or the line split past 64 bytes.
  EXPECT_EQ(send_from(0, "open settings\n"), 0);
  EXPECT_EQ(send_from(0, std::string(70, 'x') + std::string(kSecondStartLine)), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(send_from(0, kSecondStartLine), 0);
  EXPECT_TRUE(wait_for_starts(1));
}

TEST_F(SingleInstanceTest, SilentPeersDoNotHoldTheListener) {
  bool handed_over = false;
  auto first = claim(handed_over);
  ASSERT_TRUE(first && *first);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (*first)->socket_path().c_str());
  // More than are served at once: the rest wait in the backlog.
  std::vector<int> idle;
  for (int i = 0; i < 80; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      break;
    }
    idle.push_back(fd);
  }
  EXPECT_GE(idle.size(), 64u);
  // The next start is still taken (and acknowledged) while they stay silent.
  bool again = false;
  auto second = claim(again);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(again);
  EXPECT_EQ(starts_, 1) << "acknowledged only once handed to the running instance";
  for (const int fd : idle) close(fd);
}

TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsBusy) {
  // The lock is held and the socket listens, but nothing is ever read: a
  // stopped program.
  const int lock = open((folder_ / (std::string(kId) + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder_ / (std::string(kId) + ".sock")).c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  bool handed_over = true;
  auto second = claim(handed_over);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::Busy);
  EXPECT_FALSE(handed_over);
  close(listener);
  close(lock);
}

TEST(InstanceFolder, APrivateFolderOfOursUnderTheTemporaryFolder) {
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore_runtime = saved_runtime ? saved_runtime : "";
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string restore_tmp = saved_tmp ? saved_tmp : "";
  char pattern[] = "/tmp/kelo-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path tmp = pattern;
  const fs::path own = tmp / ("org.kelo.test-" + std::to_string(geteuid()));
  setenv("TMPDIR", tmp.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");

  // Made when missing, 0700 whatever the umask.
  const mode_t mask = umask(0);
  auto made = instance_folder("org.kelo.test");
  umask(mask);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, own);
  struct stat info {};
  ASSERT_EQ(lstat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(instance_folder("org.kelo.test")) << "found again";

  // Opened to others, a link or a file in its place: refused, never changed.
  chmod(own.c_str(), 0755);
  EXPECT_EQ(private_instance_folder("org.kelo.test").error().kind, ErrorKind::Denied);
  fs::remove(own);
  fs::create_directory(tmp / "elsewhere");
  chmod((tmp / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(tmp / "elsewhere", own);
  EXPECT_EQ(private_instance_folder("org.kelo.test").error().kind, ErrorKind::Denied);
  fs::remove(own);
  std::ofstream(own) << "x";
  EXPECT_FALSE(private_instance_folder("org.kelo.test"));
  fs::remove(own);
  if (geteuid() == 0) {
    fs::create_directory(own);
    chmod(own.c_str(), 0700);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(private_instance_folder("org.kelo.test").error().kind, ErrorKind::Denied) << "a folder of another user";
    fs::remove(own);
  }
  // A relative TMPDIR is not used; a usable runtime folder comes first.
  setenv("TMPDIR", "relative", 1);
  auto fallback = private_instance_folder("org.kelo.test");
  ASSERT_TRUE(fallback) << fallback.error().text;
  EXPECT_EQ(fallback->parent_path(), fs::path("/tmp"));
  fs::remove(*fallback);
  chmod(tmp.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);
  EXPECT_EQ(instance_folder("org.kelo.test").value_or(fs::path()), tmp);

  if (saved_runtime) setenv("XDG_RUNTIME_DIR", restore_runtime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (saved_tmp) setenv("TMPDIR", restore_tmp.c_str(), 1);
  else unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(RuntimeFolder, OnlyAnAbsolutePrivateFolderOfOurs) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved ? saved : "";
  char pattern[] = "/tmp/kelo-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::optional<std::string> value;
    mode_t mode;
    bool ok;
  };
  const Case cases[] = {
      {std::nullopt, 0700, false}, {"", 0700, false},     {"relative/run", 0700, false},
      {dir.string(), 0700, true},  {dir.string(), 0755, false}, {(dir / "file").string(), 0700, false},
      {(dir / "missing").string(), 0700, false},
  };
  for (const Case& c : cases) {
    chmod(dir.c_str(), c.mode);
    if (c.value) setenv("XDG_RUNTIME_DIR", c.value->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_folder().has_value(), c.ok) << c.value.value_or("(unset)") << " " << c.mode;
  }
  if (geteuid() == 0) {
    chmod(dir.c_str(), 0700);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(runtime_folder().error().kind, ErrorKind::Denied) << "a folder of another user";
  }
  if (saved) setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
