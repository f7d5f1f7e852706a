// The simulated clipboard and primary selection: formats with their data, a
// sequence number that moves with every change, and one holder at a time.
#include "world.hpp"

namespace kelo::platform::sim {

namespace {

// A session reads and writes the selection directly under the world mutex. Nothing is staged, so
// every put shows at once, and only close can roll the changes back to the snapshot taken at open.
// It holds references to the World and the selection, so it must be destroyed before them.
class SimSession final : public ClipboardSession {
 public:
  // Made under the world's lock: what the selection held when it was opened.
  SimSession(World& world, SimSelection& selection)
      : world_(world), sel_(selection), clip_at_open_(selection.clip), owner_at_open_(selection.owner) {}
  ~SimSession() override {
    // Closing first sends a session that was never closed explicitly through the close fault too;
    // program_open is cleared only after that, so the selection counts as held until the session
    // object is gone, even after an explicit close.
    close();
    std::lock_guard lock(world_.mutex);
    sel_.program_open = false;
  }

  // The fault "clipboard.close" (or "primary.close") plays a system that
  // refuses the session's changes when it closes (X11 refusing the
  // selection): the selection holds again what it held when the session opened.
  bool close() override {
    std::lock_guard lock(world_.mutex);
    // A second close changes nothing and repeats the first answer, so the rollback fault is taken
    // at most once per session.
    if (closed_) return published_;
    closed_ = true;
    if (world_.faults.take(std::string(sel_.name) + ".close")) {
      sel_.clip = clip_at_open_;
      sel_.owner = owner_at_open_;
      published_ = false;
    }
    return published_;
  }

  bool has(ClipFormat format) override {
    std::lock_guard lock(world_.mutex);
    return sel_.clip.has(format);
  }

  std::vector<ClipFormat> formats() override {
    std::lock_guard lock(world_.mutex);
    return sel_.clip.formats();
  }

  std::optional<std::string> text() override {
    std::lock_guard lock(world_.mutex);
    // A read fault for this format fails this one read and leaves the contents as they are.
    if (world_.faults.take(sel_.read_fault(ClipFormat::Text))) return std::nullopt;
    return sel_.clip.text();
  }

  std::optional<std::vector<std::string>> files() override {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take(sel_.read_fault(ClipFormat::Files))) return std::nullopt;
    return sel_.clip.files();
  }

  std::optional<Bytes> bytes(ClipFormat format, std::size_t max_bytes) override {
    std::lock_guard lock(world_.mutex);
    if (world_.faults.take(sel_.read_fault(format))) return std::nullopt;
    auto data = sel_.clip.bytes(format);
    // Data larger than max_bytes is refused whole, not cut: with max_bytes 10, an 11-byte entry
    // yields nullopt.
    if (!data || data->size() > max_bytes) return std::nullopt;
    return data;
  }

  bool empty() override {
    std::lock_guard lock(world_.mutex);
    return empty_locked();
  }

  // No other holder changes the selection while the session holds it open:
  // the number still counting `seq` means that content is still there.
  bool give_up(std::uint64_t seq) override {
    std::lock_guard lock(world_.mutex);
    // If anything bumped seq since the caller read it, nothing is emptied and false comes back;
    // otherwise this is the same as empty().
    return sel_.seq == seq && empty_locked();
  }

  bool put_text(std::string_view utf8) override { return put(ClipFormat::Text, std::string(utf8)); }
  bool put_files(const std::vector<std::string>& paths) override { return put(ClipFormat::Files, paths); }
  bool put_bytes(ClipFormat format, std::span<const std::uint8_t> data) override {
    // Text and Files have their own typed putters, so raw bytes may not stand in for them.
    if (format == ClipFormat::Text || format == ClipFormat::Files) return false;
    return put(format, Bytes(data.begin(), data.end()));
  }

 private:
  bool put(ClipFormat format, SimClip::Data data) {
    std::lock_guard lock(world_.mutex);
    // A put fault leaves the contents and seq unchanged; a successful put bumps seq once and
    // leaves the owner as it was.
    if (world_.faults.take(sel_.put_fault(format))) return false;
    sel_.clip.set(format, std::move(data));
    sel_.bump_seq();
    return true;
  }

  bool empty_locked() {
    // An empty fault keeps everything and returns false; success wipes all formats and the owner
    // and bumps seq, which give_up relies on.
    if (world_.faults.take(std::string(sel_.name) + ".empty")) return false;
    sel_.clip = SimClip();
    sel_.owner.reset();
    sel_.bump_seq();
    return true;
  }

  World& world_;
  SimSelection& sel_;
  const SimClip clip_at_open_;
  const std::optional<WindowId> owner_at_open_;
  bool closed_ = false;
  // Starts true, so a close without the fault reports the changes as published.
  bool published_ = true;
};

}  // namespace

std::uint64_t SimClipboard::sequence_number() {
  std::lock_guard lock(world_.mutex);
  return sel_.seq;
}

Result<std::unique_ptr<ClipboardSession>> SimClipboard::open() {
  std::function<void()> before;
  {
    std::lock_guard lock(world_.mutex);
    // The one-shot action is taken out under the lock and run without it, so it may call into the
    // world itself, for example hold or write, before this open checks for a holder.
    before = std::move(sel_.before_open);
    sel_.before_open = nullptr;
  }
  if (before) before();
  std::lock_guard lock(world_.mutex);
  // The open fault is checked before the busy check and becomes the error.
  if (auto fault = world_.faults.take(std::string(sel_.name) + ".open")) return std::unexpected(*fault);
  // Busy while a session of this program is open, or while hold() marks an outside holder whose
  // time has not run out.
  if (world_.held_locked(sel_)) {
    return platform_error(ErrorKind::Busy, "the clipboard is open in another window");
  }
  sel_.program_open = true;
  return std::make_unique<SimSession>(world_, sel_);
}

std::optional<WindowId> SimClipboard::owner_window() { return owner(); }

std::uint64_t SimClipboard::reads_answered() {
  std::lock_guard lock(world_.mutex);
  return sel_.reads;
}

// Only the board has a primary selection; the primary asked for its own primary gives null.
Clipboard* SimClipboard::primary_selection() { return &sel_ == &world_.board ? &world_.primary_api : nullptr; }

SimClip SimClipboard::content() const {
  std::lock_guard lock(world_.mutex);
  return sel_.clip;
}

std::optional<WindowId> SimClipboard::owner() const {
  std::lock_guard lock(world_.mutex);
  return sel_.owner;
}

bool SimClipboard::write(const SimClip& clip, std::optional<WindowId> owner) {
  std::lock_guard lock(world_.mutex);
  // Refused while the selection is held. The contents are replaced, not merged: the reset and
  // owner change bump seq once, then each entry bumps it again, so a clip with two formats moves
  // seq on by three.
  if (world_.held_locked(sel_)) return false;
  sel_.clip = SimClip();
  sel_.owner = owner;
  sel_.bump_seq();
  for (const auto& entry : clip.entries()) {
    sel_.clip.set(entry.format, entry.data);
    sel_.bump_seq();
  }
  return true;
}

bool SimClipboard::clear() { return write(SimClip()); }

void SimClipboard::hold(std::optional<std::int64_t> for_ms) {
  std::lock_guard lock(world_.mutex);
  sel_.held_elsewhere = true;
  sel_.held_until_mono.reset();
  // Without a duration the hold lasts until release; with for_ms it ends once the monotonic clock
  // reaches now plus for_ms, which held_locked checks on its next call.
  if (for_ms) sel_.held_until_mono = world_.clock.monotonic_ms() + *for_ms;
}

void SimClipboard::release() {
  std::lock_guard lock(world_.mutex);
  sel_.held_elsewhere = false;
  sel_.held_until_mono.reset();
}

bool SimClipboard::open_by_program() const {
  std::lock_guard lock(world_.mutex);
  return sel_.program_open;
}

void SimClipboard::before_next_open(std::function<void()> action) {
  std::lock_guard lock(world_.mutex);
  sel_.before_open = std::move(action);
}

}  // namespace kelo::platform::sim
