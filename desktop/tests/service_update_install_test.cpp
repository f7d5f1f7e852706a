// Installing a found update into a program file: the verified replacement,
// and every bad reply leaving the file and its folder as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "service/minisign.hpp"
#include "service/signed_update.hpp"
#include "service/update_check.hpp"
#include "update_fixture.hpp"

using namespace kelo::desktop;
namespace fs = std::filesystem;

namespace {

// This is the program file's content before any installation. Every failure test compares the file
// against it afterwards.
constexpr std::string_view kOldProgram = "the old program";

// The fixture puts the program file alone in its own folder with mode 0750. Tests can then check
// that the mode is kept and that no other file is left beside it.
class Install : public kelo::test::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    fs::create_directory(bin_);
    kelo::test::write_file(target_, kOldProgram);
    fs::permissions(target_, fs::perms(0750));
  }

  // A pending update whose package and signature the test chooses.
  void pending(const std::string& package, const std::string& signature, std::string version = "1.4.1") {
    // The package is served at the address the record names, and the record is stored directly, so
    // no update check is needed first.
    reply("/pkg/kelo-linux-x86_64", {.body = package, .content_type = "application/octet-stream"});
    *state().pending_update.lock() = UpdateRecord{.version = std::move(version),
                                                  .notes = std::nullopt,
                                                  .download_url = server_.origin() + "/pkg/kelo-linux-x86_64",
                                                  .signature = signature};
  }
  std::string signature_for(const std::string& package, const std::string& version = "1.4.1") {
    // The trusted comment names the file and the version. Tests that change either part, or sign
    // for another version, expect the installation to refuse the package.
    return signer_.sign(package, "timestamp:1765000000 file:kelo-linux-x86_64 version:" + version);
  }

  // A set of names is compared exactly, so any temporary file left in the folder fails the test.
  std::set<std::string> folder_listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin_)) names.insert(entry.path().filename().string());
    return names;
  }

  // The installation targets the test's program file, not the running executable.
  std::expected<void, std::string> install() { return install_pending_update(env(), target_); }

  fs::path bin_ = temp_ / "bin";
  fs::path target_ = bin_ / "kelo";
};

std::string chars(std::size_t n) { return std::string(n, 'p'); }

}  // namespace

TEST_F(Install, AVerifiedPackageReplacesTheProgramAndKeepsItsMode) {
  // The package is a shell script padded past 70000 bytes. Its content and the target's mode are
  // checked after the replacement.
  const std::string package = "#!/bin/sh\necho new\n" + chars(70000);
  pending(package, signature_for(package));
  ASSERT_TRUE(install());
  EXPECT_EQ(kelo::test::read_file(target_), package);
  EXPECT_EQ(kelo::test::mode_of(target_), 0750u);
  EXPECT_EQ(folder_listing(), std::set<std::string>{"kelo"});
  EXPECT_TRUE(state().installing_update.load());  // the restart follows; nothing clears it

  // Progress payloads are [received,total] pairs. The first already carries the full length from
  // the reply, and the last has received equal to total.
  const auto progress = event_payloads("kelo://update-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_THAT(progress.front(), ::testing::EndsWith("," + std::to_string(package.size()) + "]"));
  EXPECT_EQ(progress.back(), "[" + std::to_string(package.size()) + "," + std::to_string(package.size()) + "]");
}

TEST_F(Install, ProgressWithoutALengthHasANullTotal) {
  const std::string package = chars(5000);
  pending(package, signature_for(package));
  // A chunked reply has no length, so every total is null. The provider writes 1000 bytes at each
  // offset, and 5000 is a multiple of 1000, so it stops exactly at the end.
  reply("/pkg/kelo-linux-x86_64", {.custom = [package](httplib::Response& res) {
          res.set_chunked_content_provider("application/octet-stream", [package](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= package.size()) {
              sink.done();
              return true;
            }
            sink.write(package.data() + offset, 1000);
            return true;
          });
        }});
  ASSERT_TRUE(install());
  const auto progress = event_payloads("kelo://update-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_THAT(progress, ::testing::Each(::testing::EndsWith(",null]")));
  EXPECT_EQ(progress.back(), "[5000,null]");
}

TEST_F(Install, EveryBadReplyLeavesTheProgramAlone) {
  const std::string package = "new program";
  const std::string good = signature_for(package);
  // These eight bytes differ from the signer's key id, so the signature names a key the installer
  // does not hold.
  std::array<std::uint8_t, 8> other_id{9, 9, 9, 9, 9, 9, 9, 9};
  std::string edited = good;
  // The trusted comment is edited after signing, with the same length, so only the signed comment
  // differs and verification must fail.
  edited.replace(edited.find("file:kelo"), 9, "file:KELO");
  // slow declares 100 bytes, sends 10, then stalls 2.5 s before aborting. Under the low-speed
  // limits set below (100 bytes within 1 s), the client gives up first.
  const auto slow = [](httplib::Response& res) {
    res.set_content_provider(100, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return false;
      }
      sink.write("0123456789", 10);
      return true;
    });
  };
  // truncated declares 1000 bytes but sends only 10 before ending the reply.
  const auto truncated = [](httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write("0123456789", 10);
      return true;
    });
  };
  // oversized declares a 200 MiB length and sends nothing, and is expected to fail as a download
  // failure.
  const auto oversized = [](httplib::Response& res) {
    res.set_content_provider(std::size_t{200} << 20, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  };
  struct Case {
    const char* name;
    kelo::test::CannedReply download;
    std::string signature;
    std::string failure;  // the start of the failure text
  };
  const std::string bad = std::string(kBadSignature);
  // The download failures report their status or a generic message. Every signature case reports
  // kBadSignature: an unknown key id, the legacy Ed form, one changed package byte, an edited
  // trusted comment, and a signature for another version.
  const Case cases[] = {
      {"not found", {.status = 404, .body = "gone"}, good, "Download request failed with status: 404 Not Found"},
      {"redirect to http",
       {.status = 302, .body = "", .headers = {{"Location", "http://127.0.0.1/pkg"}}},
       good,
       "Download request failed with status: 302 Found"},
      {"truncated", {.custom = truncated}, good, "the update could not be downloaded"},
      {"slow", {.custom = slow}, good, "the update could not be downloaded"},
      {"over the size cap", {.custom = oversized}, good, "the update could not be downloaded"},
      {"other key id", {.body = package}, signer_.sign(package, "version:1.4.1", {.other_key_id = &other_id}), bad},
      {"legacy Ed", {.body = package}, signer_.sign(package, "version:1.4.1", {.legacy = true}), bad},
      {"flipped byte", {.body = "new prograM"}, good, bad},
      {"edited trusted comment", {.body = package}, edited, bad},
      {"signed for another version", {.body = package}, signature_for(package, "1.3.0"), bad},
  };
  // These limits make the client abort the slow case within about a second.
  env().updater.http.low_speed_bytes = 100;
  env().updater.http.low_speed_seconds = 1;
  for (const Case& c : cases) {
    pending(package, c.signature);
    reply("/pkg/kelo-linux-x86_64", c.download);
    ::testing::internal::CaptureStderr();
    const auto result = install();
    // Stderr is captured to check that each failure is logged together with the version it
    // concerns.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error(), ::testing::StartsWith(c.failure)) << c.name;
    EXPECT_THAT(err, ::testing::HasSubstr("kelo: update 1.4.1 not installed: ")) << c.name;
    // After every failure the file, the folder and the installing flag are as before, and the
    // record remains for a retry.
    EXPECT_EQ(kelo::test::read_file(target_), kOldProgram) << c.name;
    EXPECT_EQ(folder_listing(), std::set<std::string>{"kelo"}) << c.name;
    EXPECT_FALSE(state().installing_update.load()) << c.name;
    EXPECT_EQ(state().pending_update.copy()->signature, c.signature) << c.name;  // the record stays for a retry
  }
}

TEST_F(Install, RefusedBeforeAnyRequest) {
  const std::string package = "new program";
  pending(package, signature_for(package));

  // Without a key the installation refuses with kNoUpdateKey before any request.
  env().updater.public_key.clear();
  EXPECT_EQ(install().error(), kNoUpdateKey);
  env().updater.public_key = signer_.public_key_line();

  // As root, a program file owned by another uid (65534) counts as managed by the system. As a
  // normal user, a read-only folder does. Both are refused before any download.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(install().error(), kManagedBySystem);
    ASSERT_EQ(::chown(target_.c_str(), 0, 0), 0);
  } else {
    fs::permissions(bin_, fs::perms(0500));
    EXPECT_EQ(install().error(), kManagedBySystem);
    fs::permissions(bin_, fs::perms(0700));
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(state().installing_update.load());

  // A second installation while one runs is refused without clearing the running one's flag.
  state().installing_update = true;
  EXPECT_EQ(install().error(), "an update is already being installed");
  EXPECT_TRUE(state().installing_update.load());  // still the running installation's

  state().installing_update = false;
  // With no pending record there is nothing to install, and the flag stays false.
  state().pending_update.lock()->reset();
  EXPECT_EQ(install().error(), "no update available");
  EXPECT_FALSE(state().installing_update.load());
  EXPECT_EQ(kelo::test::read_file(target_), kOldProgram);
}

TEST_F(Install, ACancelledDownloadEndsAndLeavesTheProgramAlone) {
  // A 1 MiB package served at 10 bytes every 100 ms is still downloading when the cancel arrives.
  const std::string package = chars(1 << 20);
  pending(package, signature_for(package));
  // A server that trickles: the whole would take minutes.
  reply("/pkg/kelo-linux-x86_64", {.custom = [](httplib::Response& res) {
          res.set_content_provider(1 << 20, "application/octet-stream",
                                   [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return sink.write("pppppppppp", 10);
                                   });
        }});
  cancel_install(env());  // nothing runs: returns at once
  std::optional<std::expected<void, std::string>> result;
  ::testing::internal::CaptureStderr();
  std::thread installing([&] { result = install(); });
  // The loop waits up to 20 s for the first progress event, proving the download has started
  // before it is cancelled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (event_payloads("kelo://update-progress").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(event_payloads("kelo://update-progress").empty());
  // cancel_install returns only once the installation has stopped, so the flag is already false
  // here, before the join.
  cancel_install(env());
  EXPECT_FALSE(state().installing_update.load()) << "the answer comes once the installation stopped";
  installing.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), kUpdateCancelled);
  EXPECT_THAT(err, ::testing::HasSubstr("update 1.4.1 not installed: the installation was cancelled"));
  EXPECT_EQ(kelo::test::read_file(target_), kOldProgram);
  EXPECT_EQ(folder_listing(), std::set<std::string>{"kelo"});
  EXPECT_TRUE(state().pending_update.copy());  // a later install tries again
}

TEST_F(Install, LeftoversOfKilledInstallationsGoBeforeTheNext) {
  // Leftovers are hidden files named ".kelo.update-" plus exactly 16 lowercase hex digits. A
  // 15-digit suffix, uppercase digits, another prefix, or a name without the leading dot are all
  // kept.
  const std::string hex = "0123456789abcdef";
  const auto make = [&](const std::string& name) { kelo::test::write_file(bin_ / name, "partial"); };
  make(".kelo.update-" + hex);                 // ours: goes
  make(".kelo.update-fedcba9876543210");       // ours: goes
  make(".kelo.update-" + hex.substr(1));       // not our name
  make(".kelo.update-0123456789ABCDEF");       // not our name
  make(".other.update-" + hex);                // another program's
  make("kelo.update-" + hex);                  // not hidden: not ours
  // A directory and a symlink with a matching name are kept too, so only regular files are
  // removed.
  fs::create_directory(bin_ / (".kelo.update-" + std::string(16, 'a')));
  fs::create_symlink(target_, bin_ / (".kelo.update-" + std::string(16, 'b')));
  make(".kelo.update-" + std::string(16, 'c'));  // being written by another installation
  // An exclusive flock held through another descriptor marks the file as being written, so it is
  // kept.
  const int writing = ::open((bin_ / (".kelo.update-" + std::string(16, 'c'))).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(::flock(writing, LOCK_EX), 0);
  // As root, a matching file owned by another user is kept as well.
  if (::geteuid() == 0) {
    make(".kelo.update-" + std::string(16, 'd'));  // another user's
    ASSERT_EQ(::chown((bin_ / (".kelo.update-" + std::string(16, 'd'))).c_str(), 65534, 65534), 0);
  }
  // The expected result is everything except the two plain, unlocked, matching files.
  std::set<std::string> kept = folder_listing();
  kept.erase(".kelo.update-" + hex);
  kept.erase(".kelo.update-fedcba9876543210");

  // Before an installation, also one that then fails.
  pending("new program", signature_for("other"));
  // The installation fails at the download, yet the cleanup has already run before it.
  reply("/pkg/kelo-linux-x86_64", {.status = 404, .body = "gone"});
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(install());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(folder_listing(), kept);
  ::close(writing);
  // Once the lock is released, the remaining file is removed and the count is 1.
  EXPECT_EQ(remove_update_leftovers(target_), 1u) << "the file no longer being written";
}

TEST_F(Install, DownloadPageFollowsTheBuildsChannel) {
  // The page address is the origin, a channel and the platform file. Changing the app id to the
  // beta one switches the channel to beta.
  open_download(env());
  wait_for_tasks();
  env().app_id = "com.example.kelobeta";
  open_download(env());
  wait_for_tasks();
  EXPECT_THAT(sim_.system().opened(), ::testing::ElementsAre(server_.origin() + "/stable/kelo-linux-x86_64",
                                                             server_.origin() + "/beta/kelo-linux-x86_64"));
  sim_.faults().fail_next("system.open_path");
  open_download(env());  // a failure is ignored
  wait_for_tasks();
}

TEST(ProcessImage, IsTheRunningFileWithItsArguments) {
  const ProcessImage image = read_process_image();
  // The executable is the canonical path of argv[0], and the arguments are the whole argv,
  // including argv[0].
  EXPECT_EQ(image.executable, fs::canonical(fs::path(::testing::internal::GetArgvs().front())));
  EXPECT_EQ(image.args, ::testing::internal::GetArgvs());
}
