#pragma once
// The page side of the command bridge on WebKitGTK. Pages post JSON texts to
// the script message handler "kelo"; the host answers and sends events by
// calling window.__kelo_receive(message) with one JSON text as the call's
// argument, never spliced into script text. The caller of a command is the
// label of the view that posted it; its address must pass the window's
// navigation rule and then the access check.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gtk_loop.hpp"
#include "gtk_windows.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::platform::linux_desktop {

// How deep a page message may nest (the message object, its arguments and
// 127 levels inside them). Deeper messages are not read.
inline constexpr int kMaxMessageDepth = 129;

// The answers to calls that cannot run.
inline constexpr std::string_view kIdNotInteger = "the call's id is not an integer";
inline constexpr std::string_view kCallNotJson = "the call is not valid JSON";
inline constexpr std::string_view kCallTooDeep = "the call nests too deeply";

struct PageInvoke {
  std::string id;  // the JSON number the page sent, given back in the answer
  std::optional<std::string> command{};  // none when the message names none
  std::optional<std::string> args_json{};  // none when `args` is not an object
  std::optional<std::string> refusal{};    // the answer to a call that cannot run (an id that is no integer)
};
struct PageListen {
  std::string event;
  bool on = true;  // false: unlisten
};
// The page takes typed keys now.
struct PageReady {};
using PageMessage = std::variant<PageInvoke, PageListen, PageReady>;

// None for a message the bridge drops: no known kind, an invoke without a
// number for its id, a listen without an event name, and a text that does
// not read (not JSON, too deep) without such an id. One that does not read
// but names a number as its "id" is a call answered with its refusal, so
// that the page's call settles. A lone UTF-16 surrogate escape ("\ud800",
// which JSON.stringify writes) reads as U+FFFD, and so do bytes that are not
// UTF-8.
std::optional<PageMessage> parse_page_message(std::string_view text);

// Messages handed to pages whose text WebKit still holds; the bridge's
// memory use can be checked with it.
std::size_t live_page_messages();

std::string reply_message(std::string_view id_json, bool ok, std::string_view value_json);
std::string event_message(std::string_view event, std::string_view payload_json);

class WebBridge {
 public:
  WebBridge(GtkLoop& loop, GtkWindows& windows);
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  void set_command_handler(CommandHandler handler);
  void set_command_access(CommandAccess access);
  void set_app_info(std::string name, std::string version);

  // Main thread: one message a page posted.
  void receive(WebWindow& window, std::string_view text);
  // Main thread: to every window whose page listens, or to one label.
  Result<void> emit(std::optional<std::string_view> label, std::string_view event, std::string_view payload_json);

 private:
  class PageResponder;
  struct Shared;
  void invoke(WebWindow& window, PageInvoke call);

  GtkLoop& loop_;
  GtkWindows& windows_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kelo::platform::linux_desktop
