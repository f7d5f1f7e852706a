#pragma once
// One X11 selection (CLIPBOARD, or PRIMARY: what was last selected): a
// change counter driven by XFixes, reading targets with size caps and a time
// limit per request (INCR included), and writing by owning the selection from
// a thread that serves requests until another client takes it over. While
// the process is stopped from its terminal it owns nothing (let_go,
// take_back).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelo::platform::linux_desktop {
class TerminalStopHook;
}

namespace kelo::platform::x11 {

using Bytes = std::vector<std::uint8_t>;

// One offered form of the selection: a target name and its bytes.
struct SelectionItem {
  std::string target;  // "UTF8_STRING", "text/html", "image/png", ...
  Bytes bytes;
};

enum class ReadStatus {
  Ok,
  Absent,    // no owner, or the owner refused the target
  TooLarge,  // the owner offered more than the cap
  TimedOut,  // the owner did not answer within the time limit
  Failed,    // the connection or the transfer broke
};

struct ReadResult {
  ReadStatus status = ReadStatus::Absent;
  Bytes bytes;
  std::string type;  // the property type the owner answered with
};

class X11Clipboard {
 public:
  // Opens two connections to the display (one serves the selection, one
  // reads) and starts the serving thread. Null display: $DISPLAY.
  static std::expected<std::unique_ptr<X11Clipboard>, std::string> open(const char* display = nullptr,
                                                                          const char* selection = "CLIPBOARD");
  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // Counts every change of the selection's owner since start (never 0 after
  // start); what a stop lends out and takes back counts as no change.
  std::uint64_t sequence() const;

  // Target names the owner offers, or nothing without an owner or answer
  // (`status`, when given, tells which).
  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds limit, ReadStatus* status = nullptr);
  // The owner's bytes for one target, refused before copying past `cap`
  // (a byte target sent as 32-bit items fails). `limit` bounds the wait for
  // the answer and for each chunk of an INCR transfer.
  ReadResult read(const std::string& target, std::size_t cap, std::chrono::milliseconds limit);

  // Owns the selection with these forms; answers the sequence number that
  // the ownership change produced, or nothing when it did not take effect.
  std::optional<std::uint64_t> write(std::vector<SelectionItem> items);
  // Leaves the selection without owner; answers the sequence number after it.
  std::optional<std::uint64_t> clear();
  // The same, only while the selection holds the content that `seq` counted,
  // our write or another client's: the request names the server time at
  // which its owner took the selection (from the XFixes notice), and the
  // server ignores it once another client took the selection later, also
  // when this process has not seen that yet. Nothing when it was ignored,
  // or `seq` no longer counts what the selection holds. The content found
  // at start came with no notice: its give-up names the current time.
  std::optional<std::uint64_t> give_up(std::uint64_t seq);

  // Before the process stops (a hook of the terminal's stops calls these):
  // the requests that came before are answered, and the selection we own is
  // given up at the server time at which we took it, so that a paste made
  // while we cannot answer gets nothing at once. A transfer under way goes
  // on for a second at most. Writes asked for meanwhile wait for
  // `take_back`; a give_up of what was given up here ends it for good.
  void let_go();
  // Once the process goes on: what `let_go` gave up is owned again, at that
  // same server time, which the server refuses once another client took or
  // emptied the selection meanwhile (theirs stays). The sequence number
  // counts neither change: the program sees what it held all along.
  void take_back();

  // The X window that owns the selection now (0: none).
  unsigned long owner_window();
  // Whether this process owns the selection now.
  bool owns() const;
  // Requests of other clients answered with one of the forms we offered
  // (TARGETS and TIMESTAMP do not count), since start.
  std::uint64_t served() const;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<linux_desktop::TerminalStopHook> stop_hook_;  // gone before impl_
};

}  // namespace kelo::platform::x11
