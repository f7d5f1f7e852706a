// One instance per user over a Unix socket in the runtime folder: hand-over,
// a stale socket, peers of another user and a runtime folder not ours.
#include <gtest/gtest.h>
#include <pwd.h>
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
  Result<std::unique_ptr<SingleInstance>> claim(bool& handed_over) {
    return SingleInstance::claim(
        folder_, kId, [this](std::vector<std::string>, std::string) { ++starts_; },
        [](std::function<void()> job) { return job(), true; }, handed_over);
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

TEST_F(SingleInstanceTest, ASilentPeerDoesNotHoldTheListener) {
  bool handed_over = false;
  auto first = claim(handed_over);
  ASSERT_TRUE(first && *first);
  const int idle = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (*first)->socket_path().c_str());
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The next start is heard once the silent peer's second has passed.
  bool again = false;
  ASSERT_TRUE(claim(again));
  EXPECT_TRUE(again);
  EXPECT_TRUE(wait_for_starts(1));
  close(idle);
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
