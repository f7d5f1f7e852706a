// Simulated per-user facilities. The key protector seals with a per-user
// secret of its own and refuses every blob it did not make, like the real
// protectors.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "world.hpp"

namespace kelo::platform::sim {

namespace {

// Every sealed blob starts with these four bytes, then the nonce, then the ciphertext with its
// tag; unprotect rejects anything that does not begin with them.
constexpr std::string_view kBlobMagic = "KSP1";
// Bound to each blob as associated data, so decryption succeeds only for a blob sealed with this
// same context and the same per-user secret.
constexpr std::string_view kBlobContext = "kelo simulated key protector";

// Folds only the ASCII letters A to Z; every other byte, including UTF-8 sequences, is copied
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Callers hold world.mutex. The secret is generated once and then reused, so blobs sealed earlier
// in the same world still open; keep_secret_in clears it first to force a fresh one.
void ensure_secret_locked(World& world) {
  if (!world.protector_secret.empty()) return;
  if (sodium_init() < 0) std::abort();
  world.protector_secret.resize(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  randombytes_buf(world.protector_secret.data(), world.protector_secret.size());
}

const unsigned char* context_bytes() { return reinterpret_cast<const unsigned char*>(kBlobContext.data()); }

}  // namespace

// The folder is created on each successful query, so callers can write into the returned path at
// once; a folder mapped to no path reports NotFound.
Result<std::filesystem::path> SimSystem::known_folder(KnownFolder folder) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.known_folder")) return std::unexpected(*fault);
  const auto& path = world_.folders[folder];
  if (!path) return platform_error(ErrorKind::NotFound, "the known folder cannot be determined");
  std::error_code ec;
  std::filesystem::create_directories(*path, ec);
  if (ec) return platform_error(ErrorKind::Io, ec.message());
  return *path;
}

// When faults.take yields a fault for the key, that fault is returned in place of the real work,
// as in the other fault-checked methods. Example: a 10-byte secret gives a blob of 4 + 24 + 10 +
// 16 = 54 bytes.
Result<Bytes> SimSystem::protect(std::span<const std::uint8_t> secret, const ProtectPrompt& prompt) {
  std::unique_lock lock(world_.mutex);
  if (auto fault = world_.faults.take("system.protect")) return std::unexpected(*fault);
  // The exchange clears the flag, so only the next protect call after ask_at_next_protect waits
  // for an answer.
  if (std::exchange(world_.protect_asks, false)) {
    world_.protect_waiting = true;
    // The mutex is released around the asking callback so that it may itself call protect_asking
    // or answer_protect without deadlocking.
    lock.unlock();
    if (prompt.asking) prompt.asking();
    lock.lock();
    // The predicate is checked under the lock, so an answer given before the wait starts is still
    // seen; a stop request on prompt.stop ends the wait unanswered.
    const bool answered =
        world_.protect_answered.wait(lock, prompt.stop, [this] { return world_.protect_answer.has_value(); });
    world_.protect_waiting = false;
    if (!answered) return platform_error(ErrorKind::NotFound, "the dialog was dismissed");
    // Taking the answer resets it, so a later prompt must wait for a fresh answer; an answer
    // holding no error lets sealing go ahead.
    const std::optional<PlatformError> refusal = *std::exchange(world_.protect_answer, std::nullopt);
    if (refusal) return std::unexpected(*refusal);
  }
  ensure_secret_locked(world_);
  Bytes blob(kBlobMagic.begin(), kBlobMagic.end());
  const std::size_t header = blob.size() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  // Sized for the largest output; it is trimmed to the actual length reported by the encryption
  // call below.
  blob.resize(header + secret.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = blob.data() + kBlobMagic.size();
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + header, &written, secret.data(), secret.size(),
                                             context_bytes(), kBlobContext.size(), nullptr, nonce,
                                             world_.protector_secret.data());
  blob.resize(header + written);
  return blob;
}

// Arms a single simulated confirmation dialog for the next protect call; calling it twice before
// that call still arms only one.
void SimSystem::ask_at_next_protect() {
  std::lock_guard lock(world_.mutex);
  world_.protect_asks = true;
}

// True only while a protect call is blocked waiting for answer_protect.
bool SimSystem::protect_asking() const {
  std::lock_guard lock(world_.mutex);
  return world_.protect_waiting;
}

// An empty refusal approves the pending protect; a refusal makes it return that error. notify_all
// wakes the waiting protect call.
void SimSystem::answer_protect(std::optional<PlatformError> refusal) {
  std::lock_guard lock(world_.mutex);
  world_.protect_answer = std::move(refusal);
  world_.protect_answered.notify_all();
}

Result<Bytes> SimSystem::unprotect(std::span<const std::uint8_t> blob) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.unprotect")) return std::unexpected(*fault);
  // Ensures a secret exists even in a fresh world, so blobs from elsewhere fail authentication
  // instead of being decrypted with an empty key.
  ensure_secret_locked(world_);
  const std::size_t header = kBlobMagic.size() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  // A blob must hold at least magic, nonce and tag (44 bytes) and start with the magic; otherwise
  // the short-circuit below skips decryption entirely.
  const bool shaped = blob.size() >= header + crypto_aead_xchacha20poly1305_ietf_ABYTES &&
                      std::equal(kBlobMagic.begin(), kBlobMagic.end(), blob.begin());
  // Example: a 54-byte blob leaves 54 − 28 − 16 = 10 bytes of plaintext; an ill-shaped blob gets
  // an empty buffer that is never written.
  Bytes plain(shaped ? blob.size() - header - crypto_aead_xchacha20poly1305_ietf_ABYTES : 0);
  unsigned long long written = 0;
  if (!shaped || crypto_aead_xchacha20poly1305_ietf_decrypt(
                     plain.data(), &written, nullptr, blob.data() + header, blob.size() - header,
                     context_bytes(), kBlobContext.size(), blob.data() + kBlobMagic.size(),
                     world_.protector_secret.data()) != 0) {
    // Wrong shape, a different secret, altered bytes and a mismatched context all give the same
    // error, so callers cannot tell them apart.
    return platform_error(ErrorKind::InvalidData, "the data is invalid");
  }
  plain.resize(written);
  return plain;
}

// Matching compares the lowercased installed name against exe_names as given, so exe_names must
// already be lowercase to match.
std::vector<InstalledApp> SimSystem::find_installed_apps(const std::vector<std::string>& exe_names) {
  std::lock_guard lock(world_.mutex);
  std::vector<InstalledApp> found;
  for (const auto& app : world_.installed) {
    const std::string name = ascii_lower(app.exe);
    if (std::find(exe_names.begin(), exe_names.end(), name) != exe_names.end()) {
      found.push_back(InstalledApp{name, app.path});
    }
  }
  // The stable sort keeps installation order among equal names, so unique keeps the first-added
  // path for each executable.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.exe < b.exe; });
  found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.exe == b.exe; }),
              found.end());
  return found;
}

std::optional<std::string> SimSystem::app_name(std::string_view app_id) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.app_names.find(app_id);
  if (it == world_.app_names.end()) return std::nullopt;
  return it->second;
}

// Icons are looked up by the exact exe_path string, so case or separator differences miss; the
// other two arguments are ignored.
Result<IconImage> SimSystem::extract_icon(std::string_view, std::string_view exe_path, std::uint32_t) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.extract_icon")) return std::unexpected(*fault);
  auto it = world_.icons.find(std::string(exe_path));
  if (it == world_.icons.end()) return platform_error(ErrorKind::NotFound, "the file has no icon");
  return it->second;
}

OsVersionParts SimSystem::os_version_parts() {
  std::lock_guard lock(world_.mutex);
  return world_.os_version_parts;
}

bool SimSystem::reduce_transparency() {
  std::lock_guard lock(world_.mutex);
  return world_.reduce_transparency;
}

// The app id is ignored; one autostart flag serves every caller.
Result<bool> SimSystem::autostart_enabled(std::string_view) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.autostart_query")) return std::unexpected(*fault);
  return world_.autostart;
}

Result<void> SimSystem::set_autostart(std::string_view, bool enabled) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.autostart_set")) return std::unexpected(*fault);
  world_.autostart = enabled;
  return {};
}

// Nothing is launched; the request is only recorded for opened() to report.
Result<void> SimSystem::open_path(std::string_view path_or_url) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.open_path")) return std::unexpected(*fault);
  world_.opened.emplace_back(path_or_url);
  return {};
}

Result<void> SimSystem::reveal_path(std::string_view path) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.reveal_path")) return std::unexpected(*fault);
  world_.revealed.emplace_back(path);
  return {};
}

void SimSystem::show_error_box(std::string_view caption, std::string_view message) {
  std::lock_guard lock(world_.mutex);
  world_.error_boxes.push_back(ErrorBox{std::string(caption), std::string(message)});
}

std::string SimSystem::claimed_app_id() const {
  std::lock_guard lock(world_.mutex);
  return world_.instance_app_id;
}

// The first successful claim wins and returns true, storing its handler; every later claim returns
// false, and with hand_over set the first handler is posted with empty arguments and working
// directory.
Result<bool> SimSystem::claim_single_instance(std::string_view app_id, SecondInstanceHandler handler,
                                              bool hand_over) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("system.single_instance")) return std::unexpected(*fault);
  if (!world_.instance_claimed) {
    world_.instance_claimed = true;
    world_.instance_app_id = std::string(app_id);
    world_.second_instance = std::move(handler);
    return true;
  }
  if (!hand_over) return false;
  // The handler is copied so the posted task calls it without touching world state or holding the
  // mutex.
  auto first = world_.second_instance;
  world_.post_locked([first] {
    if (first) first({}, {});
  });
  return false;
}

void SimSystem::set_folder(KnownFolder folder, std::optional<std::filesystem::path> path) {
  std::lock_guard lock(world_.mutex);
  world_.folders[folder] = std::move(path);
}

void SimSystem::set_os_version_parts(OsVersionParts parts) {
  std::lock_guard lock(world_.mutex);
  world_.os_version_parts = std::move(parts);
}

void SimSystem::set_reduce_transparency(bool on) {
  std::lock_guard lock(world_.mutex);
  world_.reduce_transparency = on;
}

void SimSystem::add_installed_app(std::string exe_name, std::string path) {
  std::lock_guard lock(world_.mutex);
  world_.installed.push_back(InstalledApp{std::move(exe_name), std::move(path)});
}

void SimSystem::set_icon(std::string exe_path, IconImage icon) {
  std::lock_guard lock(world_.mutex);
  world_.icons[std::move(exe_path)] = std::move(icon);
}

void SimSystem::set_app_name(std::string app_id, std::string name) {
  std::lock_guard lock(world_.mutex);
  world_.app_names[std::move(app_id)] = std::move(name);
}

bool SimSystem::autostart() const {
  std::lock_guard lock(world_.mutex);
  return world_.autostart;
}

std::vector<std::string> SimSystem::opened() const {
  std::lock_guard lock(world_.mutex);
  return world_.opened;
}

std::vector<std::string> SimSystem::revealed() const {
  std::lock_guard lock(world_.mutex);
  return world_.revealed;
}

std::vector<SimSystem::ErrorBox> SimSystem::error_boxes() const {
  std::lock_guard lock(world_.mutex);
  return world_.error_boxes;
}

// An existing file must hold exactly 32 bytes to become the secret; otherwise a fresh secret is
// generated and written to a newly created file.
Result<void> SimSystem::keep_secret_in(const std::filesystem::path& file) {
  std::lock_guard lock(world_.mutex);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    Bytes secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to end of file sets eof, so only a failure other than reaching the end is reported
    // as an I/O error.
    if (!in.good() && !in.eof()) return platform_error(ErrorKind::Io, "cannot read " + file.string());
    if (secret.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
      return platform_error(ErrorKind::InvalidData, "the protector secret has a wrong size");
    }
    world_.protector_secret = std::move(secret);
    return {};
  }
  // Clearing first makes ensure_secret_locked generate a new secret instead of keeping one already
  // in memory.
  world_.protector_secret.clear();
  ensure_secret_locked(world_);
  // A failure to create the directories is not reported here; it surfaces as the open error below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  // O_EXCL refuses to overwrite a file that appeared since the exists check, and mode 0600 limits
  // the secret to its owner.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return platform_error(ErrorKind::Io, "cannot create " + file.string());
  const auto size = static_cast<ssize_t>(world_.protector_secret.size());
  const bool written = ::write(fd, world_.protector_secret.data(), world_.protector_secret.size()) == size;
  ::close(fd);
  // A failed or short write still leaves the new secret in memory for this world.
  if (!written) return platform_error(ErrorKind::Io, "cannot write " + file.string());
  return {};
}

// Returns false when no instance has claimed; otherwise the claimant's handler is posted with the
// moved arguments and directory.
bool SimSystem::start_second_instance(std::vector<std::string> args, std::string working_directory) {
  std::lock_guard lock(world_.mutex);
  if (!world_.instance_claimed) return false;
  auto handler = world_.second_instance;
  world_.post_locked([handler, args = std::move(args), cwd = std::move(working_directory)]() mutable {
    if (handler) handler(std::move(args), std::move(cwd));
  });
  return true;
}

}  // namespace kelo::platform::sim
