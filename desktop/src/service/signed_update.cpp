/*
 * Implements the client side of signed updates. It fetches the JSON feed and checks it into an
 * UpdateRecord, downloads the package into memory, and verifies its minisign signature against the
 * record's version. A verified package is written over the executable through a locked temporary
 * file beside it and a rename. Cleanup removes earlier temporaries that no one holds locked. The
 * file also captures the process's executable and arguments so the updated program can later be
 * re-executed in place, and it builds the channel's download page address.
 */
#include "service/signed_update.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/private_files.hpp"
#include "base/strict_json.hpp"
#include "base/supervisor_link.hpp"
#include "service/build_settings.hpp"
#include "service/minisign.hpp"
#include "service/semver.hpp"

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

// Gives a pointer into `object`, or null when the key is absent; the pointer is valid only while
// `object` lives.
const Json* member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::expected<UpdateRecord, std::string> read_feed(std::string_view body) {
  const auto bad = [](std::string_view what) {
    return std::unexpected(fmt::format("the update description is invalid: {}", what));
  };
  const auto parsed = parse_strict_json(body);
  if (!parsed) return bad(parsed.error());
  if (!parsed->is_object()) return bad("not an object");
  UpdateRecord record;
  const Json* version = member(*parsed, "version");
  if (version == nullptr || !version->is_string()) return bad("no version");
  record.version = version->get<std::string>();
  if (!parse_semver(record.version)) return bad("the version is not a semantic version");
  if (const Json* notes = member(*parsed, "notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return bad("the notes are not text");
    record.notes = notes->get<std::string>();
  }
  const Json* platforms = member(*parsed, "platforms");
  if (platforms == nullptr || !platforms->is_object()) return bad("no platforms");
  const Json* entry = member(*platforms, kUpdateTarget);
  if (entry == nullptr) return bad(fmt::format("nothing for {}", kUpdateTarget));
  if (!entry->is_object()) return bad(fmt::format("the {} entry is not an object", kUpdateTarget));
  const Json* url = member(*entry, "url");
  const Json* signature = member(*entry, "signature");
  if (url == nullptr || !url->is_string() || !url->get_ref<const std::string&>().starts_with("https://")) {
    return bad("the download address is not https");
  }
  if (signature == nullptr || !signature->is_string()) return bad("no signature");
  auto signature_text = decode_base64(signature->get<std::string>());
  if (!signature_text) return bad("the signature is not base64");
  record.download_url = url->get<std::string>();
  record.signature = std::move(*signature_text);
  return record;
}

// Makes 8 random bytes as 16 lowercase hex digits; sodium_bin2hex writes a final NUL, hence the +1
// and the pop_back. The length and the digits are what remove_update_leftovers checks for.
std::string random_suffix() {
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

// For /opt/app/kelo this gives ".kelo.update-"; the temporary sits in the executable's own folder,
// so the rename stays within one file system.
std::string update_file_prefix(const std::filesystem::path& executable) {
  return fmt::format(".{}.update-", executable.filename().string());
}

// The new file beside the executable, then the rename; the folder is
// flushed so the rename survives a crash. The file stays locked while it is
// written, so no cleaning of leftovers takes it for one.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable, std::string_view bytes) {
  // The old file's status supplies the mode given to the new one; `& 0777` keeps only the
  // permission bits.
  struct stat old {};
  if (::lstat(executable.c_str(), &old) != 0) return std::unexpected(fmt::format("the program file cannot be read: {}", os_error(errno)));
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path fresh = folder / (update_file_prefix(executable) + random_suffix());
  const auto fail = [&](std::string_view step, int error) {
    ::unlink(fresh.c_str());
    return std::unexpected(fmt::format("the update could not be written ({}): {}", step, os_error(error)));
  };
  // O_EXCL and O_NOFOLLOW make the open fail on any existing name or symlink, and mode 0600 holds
  // until fchmod. A failed open is not unlinked, because with O_EXCL the name may belong to
  // another file.
  FileDescriptor out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(fmt::format("the update could not be written (create): {}", os_error(errno)));
  // The lock is taken before any byte is written; a locked file is skipped by
  // remove_update_leftovers.
  if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0) return fail("lock", errno);
  // write_all reports through its own error code, not errno, so this path unlinks and formats the
  // error itself.
  if (const std::error_code written = write_all(out.get(), std::as_bytes(std::span(bytes.data(), bytes.size())));
      written) {
    ::unlink(fresh.c_str());
    return std::unexpected(fmt::format("the update could not be written (write): {}", written.message()));
  }
  // The data is flushed before the rename, so the name never points at a file whose contents are
  // not yet on disk.
  if (::fsync(out.get()) != 0) return fail("flush", errno);
  if (::fchmod(out.get(), old.st_mode & 0777) != 0) return fail("mode", errno);
  // rename replaces the path in one step; the running process keeps its old, now unlinked, file.
  if (::rename(fresh.c_str(), executable.c_str()) != 0) return fail("rename", errno);
  // The folder flush is best effort: once the rename has happened, a failure here does not fail
  // the installation.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

// Accepts only the digits 0-9 and a-f; the caller checks the length separately.
bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

UpdaterSettings build_updater_settings(std::string running_version) {
  return UpdaterSettings{.origin = std::string(build::kUpdateOrigin),
                         .public_key = std::string(build::kUpdatePublicKey),
                         .running_version = std::move(running_version),
                         .http = {}};
}

std::expected<std::optional<UpdateRecord>, std::string> check_signed_update(const UpdaterSettings& settings) {
  if (settings.public_key.empty()) return std::unexpected(std::string(kNoUpdateKey));
  if (auto key = parse_minisign_public_key(settings.public_key); !key) return std::unexpected(key.error());
  std::string origin = settings.origin;
  while (origin.ends_with('/')) origin.pop_back();
  const HttpRequest request{.method = "GET",
                            .url = fmt::format("{}/stable/latest.json?target={}", origin, kUpdateTarget),
                            .headers = {{"Accept", "application/json"}},
                            .max_body_bytes = kMaxJsonReplyBytes,
                            .read_failed_body = false};
  const auto reply = http_send(request, settings.http);
  if (!reply) return std::unexpected(fmt::format("the update server cannot be reached: {}", reply.error().text));
  // 204 means nothing is published, which counts as no update rather than a failure.
  if (reply->status == 204) return std::nullopt;
  if (reply->status != 200) {
    return std::unexpected(
        fmt::format("the update server answered with status: {}", status_with_reason(reply->status)));
  }
  // A reply whose body could not be read completely is refused, even with status 200.
  if (reply->body_error) {
    return std::unexpected(fmt::format("the update description could not be read: {}", *reply->body_error));
  }
  auto record = read_feed(reply->body);
  if (!record) return std::unexpected(record.error());
  // A published version that is not newer (a downgrade, or the same) is no update.
  if (!is_newer_version(record->version, settings.running_version)) return std::nullopt;
  return std::optional<UpdateRecord>(std::move(*record));
}

// Uses lstat, so a symlinked executable path is not a regular file and counts as managed. The file
// must belong to the effective user, and the folder needs write and search access to create the
// temporary and rename it.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& executable) {
  const auto managed = std::unexpected(std::string(kManagedBySystem));
  struct stat st {};
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return managed;
  const std::filesystem::path folder = executable.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return managed;
  return {};
}

// Only a name of the exact form prefix plus 16 lowercase hex digits is considered. A directory
// iteration error quietly ends the loop, and the count of removed files is returned.
std::size_t remove_update_leftovers(const std::filesystem::path& executable) {
  const std::string prefix = update_file_prefix(executable);
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(executable.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 16 || !is_lower_hex(name.substr(prefix.size()))) {
      continue;
    }
    // The file is opened without following symlinks, and the type and owner checks run on that
    // descriptor, so they apply to the file actually opened.
    FileDescriptor file(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Locked: an installation is writing it right now.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// The order is: check the key, check that the file can be replaced, clean up leftovers, check
// https, download, check for cancellation and status, verify, and only then write. Each step
// before the write returns before anything is written.
std::expected<void, std::string> install_signed_update(const UpdateRecord& record, const UpdaterSettings& settings,
                                                       const std::filesystem::path& executable,
                                                       const InstallProgress& progress,
                                                       const std::atomic<bool>* cancel) {
  if (settings.public_key.empty()) return std::unexpected(std::string(kNoUpdateKey));
  const auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  if (auto replaceable = check_replaceable(executable); !replaceable) return replaceable;
  remove_update_leftovers(executable);
  // The address is checked again here because the record can reach this call from saved state, not
  // only from read_feed.
  if (!record.download_url.starts_with("https://")) {
    return std::unexpected(std::string("the update's download address is not https"));
  }

  std::uint64_t downloaded = 0;
  const HttpRequest request{
      .method = "GET",
      .url = record.download_url,
      .headers = {{"Accept", "application/octet-stream"}},
      .max_body_bytes = kMaxPackageBytes,
      .read_failed_body = false,
      .on_part = [&](std::size_t part, std::optional<std::uint64_t> total) {
        // `downloaded` sums the part sizes and `total` is passed through unchanged, so it stays
        // absent when the server announces none.
        downloaded += part;
        if (progress) progress(downloaded, total);
      },
      .cancel = cancel};
  const auto reply = http_send(request, download_http_options(settings.http));
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  // Cancellation is checked before the reply, so a transfer stopped by `cancel` reports
  // kUpdateCancelled rather than a download error.
  if (cancelled()) return std::unexpected(std::string(kUpdateCancelled));
  if (!reply) return std::unexpected(fmt::format("the update could not be downloaded: {}", reply.error().text));
  if (!reply->success()) {
    return std::unexpected(fmt::format("Download request failed with status: {}", status_with_reason(reply->status)));
  }
  if (reply->body_error) {
    return std::unexpected(fmt::format("the update could not be downloaded: {}", *reply->body_error));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->body.data());
  // The signature is verified over the exact downloaded bytes, and its signed comment must carry
  // "version:" plus the record's version.
  if (auto verified = verify_minisign(*key, record.signature, {bytes, reply->body.size()}, record.version);
      !verified) {
    return verified;
  }
  return replace_executable(executable, reply->body);
}

// A failure to read /proc/self/exe leaves `executable` empty, which exec_process_image refuses.
ProcessImage read_process_image() {
  ProcessImage image;
  std::error_code ec;
  image.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The arguments, each ended by a NUL.
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return image;
  std::string all;
  char buffer[4096];
  // Reads in 4096-byte chunks until end of file; a read error simply ends the loop with what was
  // read.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // A final NUL adds no empty argument because the loop stops at the end; a last argument without
  // a NUL is still taken.
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    image.args.emplace_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return image;
}

std::string exec_process_image(const ProcessImage& image) {
  if (image.executable.empty()) return "the program's file is not known";
  std::vector<char*> argv;
  std::string first = image.executable.string();
  // The arguments are copied so that argv points into strings owned here that outlive execve; with
  // none, argv[0] is the executable path.
  std::vector<std::string> args = image.args;
  if (args.empty()) args.push_back(first);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The new program inherits no descriptor of this one (sockets, the
  // database); marked rather than closed, so a failed exec loses nothing.
  // It stays the supervisor's child, with the link to it.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The environment from keep_link_across_exec is handed to the new program; its effect is undone
  // if execve returns.
  std::vector<std::string> environment = keep_link_across_exec();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  ::execve(image.executable.c_str(), argv.data(), envp.data());
  // errno is saved before undo_keep_across_exec, which may change it.
  const int error = errno;
  undo_keep_across_exec();
  return fmt::format("the updated program could not be started: {}", os_error(error));
}

std::string download_page_url(std::string_view origin, std::string_view app_id) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return fmt::format("{}/{}/kelo-{}", origin, app_id.ends_with("beta") ? "beta" : "stable", kUpdateTarget);
}

}  // namespace kelo::desktop
