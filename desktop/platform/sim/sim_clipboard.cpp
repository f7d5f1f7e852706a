// The simulated clipboard: formats with their data, a sequence number that
// moves with every change, and one holder at a time.
#include "world.hpp"

namespace kelo::platform::sim {

namespace {

class SimSession final : public ClipboardSession {
 public:
  // Made under the world's lock: what the clipboard held when it was opened.
  explicit SimSession(World& world) : world_(world), clip_at_open_(world.clip), owner_at_open_(world.owner) {}
  ~SimSession() override {
    close();
    std::lock_guard lock(world_.mutex);
    world_.program_open = false;
  }

  // The fault "clipboard.close" plays a system that refuses the session's
  // changes when it closes (X11 refusing the selection): the clipboard holds
  // again what it held when the session opened.
  bool close() override {
    std::lock_guard lock(world_.mutex);
    if (closed_) return published_;
    closed_ = true;
    if (world_.faults.take("clipboard.close")) {
      world_.clip = clip_at_open_;
      world_.owner = owner_at_open_;
      published_ = false;
    }
    return published_;
  }

  bool has(ClipFormat format) override {
    std::lock_guard lock(world_.mutex);
    return world_.clip.has(format);
  }

  std::vector<ClipFormat> formats() override {
    std::lock_guard lock(world_.mutex);
    return world_.clip.formats();
  }

  std::optional<std::string> text() override {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take(read_fault(ClipFormat::Text))) return std::nullopt;
    return world_.clip.text();
  }

  std::optional<std::vector<std::string>> files() override {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take(read_fault(ClipFormat::Files))) return std::nullopt;
    return world_.clip.files();
  }

  std::optional<Bytes> bytes(ClipFormat format, std::size_t max_bytes) override {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take(read_fault(format))) return std::nullopt;
    auto data = world_.clip.bytes(format);
    if (!data || data->size() > max_bytes) return std::nullopt;
    return data;
  }

  bool empty() override {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take("clipboard.empty")) return false;
    world_.clip = SimClip();
    world_.owner.reset();
    world_.bump_seq_locked();
    return true;
  }

  bool put_text(std::string_view utf8) override { return put(ClipFormat::Text, std::string(utf8)); }
  bool put_files(const std::vector<std::string>& paths) override { return put(ClipFormat::Files, paths); }
  bool put_bytes(ClipFormat format, std::span<const std::uint8_t> data) override {
    if (format == ClipFormat::Text || format == ClipFormat::Files) return false;
    return put(format, Bytes(data.begin(), data.end()));
  }

 private:
  bool put(ClipFormat format, SimClip::Data data) {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take(put_fault(format))) return false;
    world_.clip.set(format, std::move(data));
    world_.bump_seq_locked();
    return true;
  }

  World& world_;
  const SimClip clip_at_open_;
  const std::optional<WindowId> owner_at_open_;
  bool closed_ = false;
  bool published_ = true;
};

}  // namespace

std::uint64_t SimClipboard::sequence_number() {
  std::lock_guard lock(world_.mutex);
  return world_.seq;
}

Result<std::unique_ptr<ClipboardSession>> SimClipboard::open() {
  std::function<void()> before;
  {
    std::lock_guard lock(world_.mutex);
    before = std::move(world_.before_open);
    world_.before_open = nullptr;
  }
  if (before) before();
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("clipboard.open")) return std::unexpected(*fault);
  if (world_.clipboard_held_locked()) {
    return platform_error(ErrorKind::Busy, "the clipboard is open in another window");
  }
  world_.program_open = true;
  return std::make_unique<SimSession>(world_);
}

SimClip SimClipboard::content() const {
  std::lock_guard lock(world_.mutex);
  return world_.clip;
}

std::optional<WindowId> SimClipboard::owner() const {
  std::lock_guard lock(world_.mutex);
  return world_.owner;
}

bool SimClipboard::write(const SimClip& clip, std::optional<WindowId> owner) {
  std::lock_guard lock(world_.mutex);
  if (world_.clipboard_held_locked()) return false;
  world_.clip = SimClip();
  world_.owner = owner;
  world_.bump_seq_locked();
  for (const auto& entry : clip.entries()) {
    world_.clip.set(entry.format, entry.data);
    world_.bump_seq_locked();
  }
  return true;
}

bool SimClipboard::clear() { return write(SimClip()); }

void SimClipboard::hold(std::optional<std::int64_t> for_ms) {
  std::lock_guard lock(world_.mutex);
  world_.held_elsewhere = true;
  world_.held_until_mono.reset();
  if (for_ms) world_.held_until_mono = world_.clock.monotonic_ms() + *for_ms;
}

void SimClipboard::release() {
  std::lock_guard lock(world_.mutex);
  world_.held_elsewhere = false;
  world_.held_until_mono.reset();
}

bool SimClipboard::open_by_program() const {
  std::lock_guard lock(world_.mutex);
  return world_.program_open;
}

void SimClipboard::before_next_open(std::function<void()> action) {
  std::lock_guard lock(world_.mutex);
  world_.before_open = std::move(action);
}

}  // namespace kelo::platform::sim
