// The GTK shell with real WebKit pages under Xvfb: pages served by the "kelo"
// scheme with the content security policy, the command bridge with access by
// the receiving view, navigation and window refusals, events and the loop.
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/navigation.hpp"
#include "capture/picture_schemes.hpp"
#include "clipboard/picture_cache.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "gtk_shell.hpp"
#include "platform_log.hpp"
#include "history_fixture.hpp"
#include "kelo/platform/clock.hpp"
#include "state/app_state.hpp"
#include "support/key_receiver.hpp"
#include "support/main_loop.hpp"
#include "support/resident_memory.hpp"
#include "support/stalled_window_manager.hpp"
#include "web_schemes.hpp"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

// Memory the font, JavaScript and D-Bus libraries keep for the life of the
// process (the D-Bus one only when a connection is still starting at exit).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\n";
}

namespace kelo::platform::linux_desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Kelo</title>
<script type="module" src="/assets/probe.js"></script></head>
<body><div id="app"></div><script>window.inlineRan = true;</script></body></html>)";

// The page side of the bridge protocol, as the pages speak it.
constexpr std::string_view kProbe = R"(
const pending = new Map();
let next = 1;
window.received = [];
window.events = [];
Object.defineProperty(window, '__kelo_receive', { value: (text) => {
  window.received.push(text);
  const m = JSON.parse(text);
  if (m.kind === 'reply') {
    const p = pending.get(m.id);
    if (p) { pending.delete(m.id); m.ok ? p.resolve(m.value) : p.reject(m.error); }
  } else if (m.kind === 'event') {
    window.events.push([m.event, m.payload]);
  }
}});
window.send = (text) => window.webkit.messageHandlers.kelo.postMessage(text);
window.call = (command, args = {}) => new Promise((resolve, reject) => {
  const id = next++;
  pending.set(id, { resolve, reject });
  window.send(JSON.stringify({ kind: 'invoke', id, command, args }));
}).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
window.listen = (event) => window.send(JSON.stringify({ kind: 'listen', event }));
window.keys = [];
addEventListener('keydown', (event) => { if (event.key.length === 1) window.keys.push(event.key); });
window.takeKeys = () => window.send(JSON.stringify({ kind: 'ready' }));
window.hostChanges = 0;
window.addEventListener('kelo-host', () => { window.hostChanges += 1; });
// Animation frames run only while the view is shown.
requestAnimationFrame(() => { window.framed = true; });
window.ready = true;
)";

// Drags `uri` from a window of its own onto the middle of `target` and drops
// it there, as a file manager or a browser does (XDND 5). It offers the
// address as a link and as text, answers every request for the data and ends
// at the target's answer to the drop, or after 5 s.
struct DropOutcome {
  bool accepted = false;  // the target's last status before the drop
  bool finished = false;  // the target answered the drop
};
DropOutcome drop_address(WindowId target, const std::string& uri) {
  DropOutcome out;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return out;
  const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, source, PropertyChangeMask);
  // A server time, for the selection and the messages.
  XChangeProperty(display, source, atom("KELO_TIME"), XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent event{};
  XWindowEvent(display, source, PropertyChangeMask, &event);
  const Time time = event.xproperty.time;
  const Atom selection = atom("XdndSelection");
  XSetSelectionOwner(display, selection, source, time);
  const Atom uri_list = atom("text/uri-list"), text = atom("text/plain;charset=utf-8"), utf8 = atom("UTF8_STRING");
  Window child = 0;
  int x = 0, y = 0;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, static_cast<Window>(target), &attributes);
  XTranslateCoordinates(display, static_cast<Window>(target), root, attributes.width / 2, attributes.height / 2, &x,
                        &y, &child);
  const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = static_cast<Window>(target);
    message.xclient.message_type = atom(type);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(source);
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[2] = l2;
    message.xclient.data.l[3] = l3;
    message.xclient.data.l[4] = l4;
    XSendEvent(display, static_cast<Window>(target), False, NoEventMask, &message);
    XFlush(display);
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), static_cast<long>(text), static_cast<long>(utf8));
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(time),
       static_cast<long>(atom("XdndActionCopy")));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool status = false, dropped = false;
  while (!out.finished && std::chrono::steady_clock::now() < deadline) {
    // Dropped once the target answered the position (it has asked for the
    // data by then), accepted or not: a careless source drops anyway.
    if (!dropped && (status || std::chrono::steady_clock::now() > deadline - 2s)) {
      send("XdndDrop", 0, static_cast<long>(time), 0, 0);
      dropped = true;
    }
    if (!XPending(display)) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 50);
      continue;
    }
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      const bool offered = request.target == uri_list || request.target == text || request.target == utf8;
      if (offered) {
        const std::string data = request.target == uri_list ? uri + "\r\n" : uri;
        XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      }
      XEvent reply{.xselection = {SelectionNotify, 0, True, display, request.requestor, request.selection,
                                  request.target, offered ? request.property : None, request.time}};
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
      if (!dropped) out.accepted = (event.xclient.data.l[1] & 1) != 0;
      status = true;
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      out.finished = true;
    }
  }
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  return out;
}

struct Call {
  std::string command, caller;
  std::optional<std::string> args;
  bool on_main = false;
};

// The system's clocks, with time moved on by the test.
class SkippingClock final : public Clock {
 public:
  std::int64_t now_ms() override { return system_.now_ms() + skipped_; }
  std::int64_t monotonic_ms() override { return system_.monotonic_ms() + skipped_; }
  void sleep_ms(std::int64_t ms) override { system_.sleep_ms(ms); }
  void skip(std::int64_t ms) { skipped_ += ms; }

 private:
  SystemClock system_;
  std::atomic<std::int64_t> skipped_{0};
};

// This process's descendants, from /proc.
struct Descendant {
  pid_t pid = 0;
  std::string name;
};
std::vector<Descendant> descendants() {
  std::vector<std::string> pids{"self"};
  std::vector<Descendant> out;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pids[i] + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (std::string pid; children >> pid;) pids.push_back(pid);
    }
    if (i == 0) continue;
    std::ifstream comm("/proc/" + pids[i] + "/comm");
    std::string name;
    std::getline(comm, name);
    out.push_back({static_cast<pid_t>(std::stoi(pids[i])), name});
  }
  return out;
}

// Those still running: one that ended is listed until it is reaped.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& d : descendants()) {
    if (!d.name.starts_with("WebKitWebProces")) continue;
    std::ifstream stat("/proc/" + std::to_string(d.pid) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;  // the name has no space
    if (state != "Z") out.push_back(d.pid);
  }
  return out;
}

template <class Range, class Value>
bool holds(const Range& range, const Value& value) {
  return std::ranges::find(range, value) != std::ranges::end(range);
}

// The X window behind a label, as other clients see it.
struct XView {
  bool viewable = false;
  bool override_redirect = false;
  int x = 0, y = 0, width = 0, height = 0;
};

XView x_view(GtkShell& shell, std::string_view label) {
  XView out;
  const auto xid = shell.native_window(label);
  Display* display = XOpenDisplay(nullptr);
  XWindowAttributes attributes{};
  if (xid && display && XGetWindowAttributes(display, static_cast<Window>(*xid), &attributes)) {
    Window child = 0;
    XTranslateCoordinates(display, static_cast<Window>(*xid), attributes.root, 0, 0, &out.x, &out.y, &child);
    out.viewable = attributes.map_state == IsViewable;
    out.override_redirect = attributes.override_redirect;
    out.width = attributes.width;
    out.height = attributes.height;
  }
  if (display) XCloseDisplay(display);
  return out;
}

class WebShell : public ::testing::Test {
 protected:
  // One shell for the suite, made again for each repetition of it.
  static void SetUpTestSuite() {
    set_platform_logger([](const char* message) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(message);
    });
    shell_ = open_shell().release();
    built_.clear();
  }

  static void TearDownTestSuite() {
    close_shell(std::unique_ptr<GtkShell>(std::exchange(shell_, nullptr)), web_processes());  // the only shell left
  }

  // Each test starts with the suite's pages loaded afresh: nothing a test left
  // in them (subscriptions, events, replies) reaches the next, in any order.
  void SetUp() override {
    for (const char* label : {"popup", "guard"}) {
      eval(label, "window.stale = true; location.reload(); return true;");
      ASSERT_TRUE(pump([&] { return eval(label, "return window.ready === true && !window.stale;") == "true"; }))
          << label << " did not load again";
    }
  }

  // Also after a test that failed early, the next one meets the suite's
  // windows as built (the guard hidden, the windows of tests hidden) and no
  // answer held back for a page.
  void TearDown() override {
    built_.insert("guard");
    for (const std::string& label : built_) {
      (void)shell_->hide(label);
      EXPECT_TRUE(pump([&] { return !x_view(*shell_, label).viewable; })) << label << " stays on the screen";
    }
    held_.reset();
  }

  // A window of the test's own, hidden again once the test ends.
  static Result<void> build_window(const WebWindowOptions& options) {
    built_.insert(options.label);
    return shell_->build_window(options);
  }

  // The suite's picture scheme: picture 7 is a 1x1 picture; requests are noted.
  static SchemeResponse serve_pictures(const SchemeRequest& request) {
    std::lock_guard lock(mutex_);
    scheme_requests_.push_back({request.path + "?" + request.query.value_or(""), std::this_thread::get_id()});
    // A 1x1 picture.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
        0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05,
        0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
        0x60, 0x82};
    SchemeResponse out;
    out.status = request.path == "/7" ? 200 : 404;
    out.headers = {{"Content-Type", "image/png"}};
    if (out.status == 200) out.body = share_bytes(Bytes(std::begin(png), std::end(png)));
    return out;
  }

  // A shell with the suite's pages, schemes and commands, its popup shown and
  // its guard built hidden, both loaded; `clock` times its pages' pause.
  static std::unique_ptr<GtkShell> open_shell(Clock* clock = nullptr) {
    auto opened = GtkShell::open(clock);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (!opened) return nullptr;
    GtkShell* shell = opened->get();
    shell->set_app_info("Kelo", "1.3.2");
    shell->set_assets([](std::string_view path) -> std::optional<Asset> {
      const auto bytes = [](std::string_view text) { return share_bytes(Bytes(text.begin(), text.end())); };
      if (path == "/index.html" || path == "/guard.html") return Asset{"text/html; charset=utf-8", bytes(kPage)};
      if (path == "/assets/probe.js") return Asset{"text/javascript; charset=utf-8", bytes(kProbe)};
      return std::nullopt;
    });
    shell->register_scheme("clipimage", serve_pictures);
    // Every window may "report" and "echo"; only the popup may "search".
    shell->set_command_access([](std::string_view label, std::string_view command) {
      return command != "search" || label == "popup";
    });
    shell->set_command_handler([](Invocation call, std::shared_ptr<Responder> responder) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({call.command, call.caller, call.args_json, shell_->on_main_thread()});
      }
      if (call.command == "echo") return responder->resolve(call.args_json.value_or("\"no object\"")), true;
      if (call.command == "search") return responder->resolve("[]"), true;
      if (call.command == "later") {
        std::thread([responder] {
          std::this_thread::sleep_for(20ms);
          responder->resolve("\"from a worker\"");
        }).detach();
        return true;
      }
      if (call.command == "hold") {
        held_ = responder;
        return true;
      }
      if (call.command == "drop") return true;  // the responder goes unanswered
      return false;
    });
    for (const char* label : {"popup", "guard"}) {
      WebWindowOptions options{.label = label, .page = std::string(label) == "popup" ? "index.html" : "guard.html"};
      options.visible = std::string(label) == "popup";
      options.focusable = std::string(label) == "popup";
      EXPECT_TRUE(shell->build_window(options));
      const auto ready = [&] { return eval(*shell, label, "return window.ready === true;") == "true"; };
      EXPECT_TRUE(pump(ready)) << label << " never loaded";
    }
    return std::move(*opened);
  }

  // Ends a shell, back once its web processes (those given) have gone.
  static void close_shell(std::unique_ptr<GtkShell> shell, const std::vector<pid_t>& processes) {
    shell.reset();
    EXPECT_TRUE(pump([&] {
      return std::ranges::none_of(processes, [](pid_t pid) { return holds(web_processes(), pid); });
    })) << "the shell's web process outlived it";
  }

  // A shell of the test's own in the suite's place, for a test that leaves
  // its pages or its loop stopped; the suite's comes back at the end.
  class OwnShell {
   public:
    explicit OwnShell(Clock* clock = nullptr) : suite_(shell_) {
      const std::vector<pid_t> before = web_processes();
      own_ = open_shell(clock);
      shell_ = own_.get();
      for (const pid_t pid : web_processes()) {
        if (!holds(before, pid)) processes_.push_back(pid);
      }
    }
    ~OwnShell() {
      shell_ = suite_;
      close_shell(std::move(own_), live_processes());
    }
    OwnShell(const OwnShell&) = delete;
    OwnShell& operator=(const OwnShell&) = delete;
    bool opened() const { return own_ != nullptr && processes_.size() == 1; }
    // Its web processes so far, the first first.
    std::vector<pid_t>& processes() { return processes_; }
    // Web processes that are not the suite's.
    std::vector<pid_t> live_processes() const {
      std::vector<pid_t> out;
      for (const pid_t pid : web_processes()) {
        if (!holds(suite_processes_, pid)) out.push_back(pid);
      }
      return out;
    }

   private:
    GtkShell* suite_;
    std::vector<pid_t> suite_processes_ = web_processes();
    std::unique_ptr<GtkShell> own_;
    std::vector<pid_t> processes_;
  };

  static void wait_ready(std::string_view label) {
    EXPECT_TRUE(pump([&] { return eval(label, "return window.ready === true;") == "true"; })) << label << " never loaded";
  }

  // Runs until `done` holds, for at most `limit`: long enough for WebKit
  // under a sanitizer on two busy cores, where one page function answering
  // a hundred large calls took 20 s.
  static bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    return test::run_loop_until(done, limit);
  }

  // The JSON of an async function body's result in the page.
  static std::string eval(GtkShell& shell, std::string_view label, std::string body) {
    // The answer may come after a time-out: it must not outlive its place.
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    shell.call_page_function(label, std::move(body), [out](Result<std::string> r) { *out = std::move(r); });
    if (!pump([&] { return out->has_value(); })) return "timeout";
    return **out ? ***out : "error: " + (*out)->error().text;
  }
  static std::string eval(std::string_view label, std::string body) { return eval(*shell_, label, std::move(body)); }

  static json call(std::string_view label, std::string_view command, const std::string& args = "{}") {
    return json::parse(eval(label, "return await window.call(" + json(std::string(command)).dump() + ", " + args + ");"));
  }

  // A scheme answered by `handler` for the length of a test, however the
  // test ends: afterwards `on_end` runs and the scheme answers as before
  // (the suite's pictures, or 404).
  // Handlers keep what they use alive themselves (they may still run on a
  // worker), so that a test that times out fails alone.
  class ScopedScheme {
   public:
    ScopedScheme(std::string scheme, SchemeHandler handler, std::function<void()> on_end = {})
        : scheme_(std::move(scheme)), on_end_(std::move(on_end)) {
      shell_->register_scheme(scheme_, std::move(handler));
    }
    ~ScopedScheme() {
      if (on_end_) on_end_();
      if (scheme_ == "clipimage") {
        shell_->register_scheme(scheme_, serve_pictures);
      } else {
        shell_->register_scheme(scheme_, [](const SchemeRequest&) { return SchemeResponse::not_found(); });
      }
    }
    ScopedScheme(const ScopedScheme&) = delete;
    ScopedScheme& operator=(const ScopedScheme&) = delete;

   private:
    std::string scheme_;
    std::function<void()> on_end_;
  };

  static std::vector<Call> calls_named(std::string_view command) {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.command == command) out.push_back(c);
    }
    return out;
  }

  static inline GtkShell* shell_ = nullptr;  // lives for the process, as in the program
  static inline std::mutex mutex_;
  static inline std::vector<Call> calls_;
  struct SchemeHit {
    std::string address;
    std::thread::id thread;
  };
  static inline std::vector<SchemeHit> scheme_requests_;
  static inline std::shared_ptr<Responder> held_;
  static inline std::set<std::string> built_;  // the labels of windows tests built

  // The lines the platform logged.
  static std::vector<std::string> logged() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  static inline std::vector<std::string> log_;
};

TEST_F(WebShell, PagesLoadWithTheirPolicyAndTheHostValue) {
  EXPECT_EQ(eval("popup", "return location.href;"), R"("kelo://localhost/index.html")");
  // Xvfb has no compositor: the windows show no transparency.
  EXPECT_EQ(json::parse(eval("popup", "return window.__KELO_HOST__;")),
            json({{"platform", "linux"}, {"opaque", true}}));
  // The module script from the scheme ran; the inline script was refused.
  EXPECT_EQ(eval("popup", "return window.inlineRan === true;"), "false");
  EXPECT_EQ(eval("popup",
                 "const r = await fetch('/index.html'); return r.headers.get('content-security-policy');"),
            json(std::string(kContentSecurityPolicy)).dump());
  EXPECT_EQ(eval("popup", "const r = await fetch('/missing.js'); return r.status;"), "404");
}

TEST_F(WebShell, PagesShareOneWebProcess) {
  EXPECT_EQ(web_processes().size(), 1u) << [] {
    std::string names;
    for (const auto& d : descendants()) names += d.name + " ";
    return names;
  }();
  // Each page still has its own bridge: the caller is the page that called.
  call("guard", "echo", R"({"from":"guard"})");
  call("popup", "echo", R"({"from":"popup"})");
  const auto echoed = calls_named("echo");
  ASSERT_GE(echoed.size(), 2u);
  EXPECT_EQ(echoed[echoed.size() - 2].caller, "guard");
  EXPECT_EQ(echoed.back().caller, "popup");
}

TEST_F(WebShell, CommandsCarryTheCallerAndArgumentsVerbatim) {
  const std::string payload = R"("); alert(1); //)";
  const json args = {{"text", payload}, {"n", 120}};
  const json answer = call("popup", "echo", args.dump());
  ASSERT_TRUE(answer["ok"]) << answer;
  EXPECT_EQ(answer["value"]["text"], payload);
  EXPECT_EQ(answer["value"]["n"], 120);
  const auto echoed = calls_named("echo");
  ASSERT_FALSE(echoed.empty());
  EXPECT_EQ(echoed.back().caller, "popup");
  EXPECT_TRUE(echoed.back().on_main);
  EXPECT_EQ(json::parse(*echoed.back().args)["text"], payload);

  // A caller named in the message is not the caller.
  const json named = call("guard", "echo", R"({"caller":"popup"})");
  EXPECT_EQ(calls_named("echo").back().caller, "guard");
  EXPECT_TRUE(named["ok"]);

  // Arguments that are not an object reach the command as a call without them.
  EXPECT_EQ(call("popup", "echo", "[1, 2]")["value"], "no object");
}

TEST_F(WebShell, AccessUnknownCommandsAndAnswersFromElsewhere) {
  const std::size_t searches = calls_named("search").size();
  const json refused = call("guard", "search", R"({"query":"a"})");
  EXPECT_EQ(refused, json({{"ok", false}, {"error", "search not allowed on window guard"}}));
  EXPECT_EQ(calls_named("search").size(), searches);
  EXPECT_TRUE(call("popup", "search", R"({"query":"a"})")["ok"]);

  EXPECT_EQ(call("popup", "Search")["error"], "command Search not found");
  EXPECT_EQ(call("popup", "drop")["error"], "drop did not answer");
  EXPECT_EQ(call("popup", "later"), json({{"ok", true}, {"value", "from a worker"}}));
  EXPECT_EQ(call("popup", "app_name")["value"], "Kelo");
  EXPECT_EQ(call("popup", "app_version")["value"], "1.3.2");
  EXPECT_TRUE(call("popup", "set_title", R"({"title":"Kelo settings"})")["ok"]);
  EXPECT_TRUE(calls_named("app_name").empty()) << "host commands never reach the handler";
}

TEST_F(WebShell, BadMessagesAreDroppedOrAnsweredWhenTheirIdReads) {
  const std::size_t before = [] {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }();
  const char* bad[] = {
      "not json",
      R"({"kind":"invoke","command":"echo","args":{}})",
      R"({"kind":"invoke","id":"1","command":"echo","args":{}})",
      R"({"kind":"shout","id":1,"command":"echo"})",
      R"({"kind":"invoke","command":"echo","args":{},})",  // unreadable, and no id to answer
  };
  for (const char* text : bad) eval("popup", "window.send(" + json(text).dump() + "); return true;");
  // Calls that cannot run but whose id reads are answered with an error, so
  // that the page's call settles; the command does not run. Each is written
  // in page script: the text as a page sends it.
  const struct {
    const char* script;  // evaluates to the message text
    const char* id;      // the id the page reads back from the answer
    std::string_view error;
  } answered[] = {
      {R"('{"kind":"invoke","id":1.5,"command":"echo","args":{}}')", "1.5", kIdNotInteger},
      {R"('{"kind":"invoke","id":1e400,"command":"echo","args":{}}')", "Infinity", kIdNotInteger},
      {R"('{"kind":"invoke","id":21,"command":"echo","args":{},}')", "21", kCallNotJson},
      {R"('{"kind":"invoke","id":22,"command":"echo","args":{"t":"\\uZZZZ"}}')", "22", kCallNotJson},
      {R"('{"kind":"invoke", "id" : 23 ,"command":"echo","args":' + '['.repeat(200) + ']'.repeat(200) + '}')", "23",
       kCallTooDeep},
      // The lone surrogate itself, not its escape: WebKit hands over the text
      // cut where it stands.
      {R"('{"kind":"invoke","id":24,"command":"echo","args":{"t":"a\ud800b"}}')", "24", kCallNotJson},
  };
  for (const auto& c : answered) {
    SCOPED_TRACE(c.script);
    eval("popup", std::string("window.send(") + c.script + "); return true;");
    const std::string find = std::string("window.received.find((t) => JSON.parse(t).id === ") + c.id + ")";
    ASSERT_TRUE(pump([&] { return eval("popup", "return " + find + " !== undefined;") == "true"; }));
    const json reply = json::parse(eval("popup", "const m = JSON.parse(" + find + "); m.id = String(m.id); return m;"));
    EXPECT_EQ(reply, json({{"kind", "reply"}, {"id", c.id}, {"ok", false}, {"error", std::string(c.error)}}));
  }
  // A good call after them is answered, so the bad ones had their turn.
  EXPECT_TRUE(call("popup", "echo")["ok"]);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(calls_.size(), before + 1);
}

TEST_F(WebShell, LoneSurrogatesReadAsReplacementCharacters) {
  // JSON.stringify writes a lone surrogate as "\ud800": the call still runs.
  const json answer = json::parse(eval(
      "popup", R"(const r = await window.call('echo', { lone: 'a\ud800b', low: '\udc00', pair: '\ud83d\ude00', slash: '\\ud800' });
                  return r.ok ? [r.value.lone, r.value.low, r.value.pair, r.value.slash] : r;)"));
  EXPECT_EQ(answer, json({"a\uFFFDb", "\uFFFD", "\U0001F600", "\\ud800"})) << answer;
}

TEST_F(WebShell, RepliesAndEventsAreReleasedOnceHandedToThePage) {
  eval("popup", "window.listen('kelo://big'); return true;");
  ASSERT_TRUE(call("popup", "echo")["ok"]);  // the listen message was handled before this call
  const std::string payload = json(std::string(50'000, 'x')).dump();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(shell_->emit("kelo://big", payload));
  EXPECT_EQ(eval("popup", R"(const big = 'y'.repeat(50000);
                             const all = await Promise.all(Array.from({ length: 100 }, () => window.call('echo', { big })));
                             return all.every((r) => r.ok && r.value.big.length === 50000);)"),
            "true");
  ASSERT_TRUE(pump([] { return eval("popup", "return window.events.length;") == "100"; }));
  // Every one of the 200 messages is gone once WebKit has them: none is kept.
  EXPECT_TRUE(pump([] { return live_page_messages() == 0; })) << live_page_messages() << " messages are still held";
  eval("popup", "window.events = []; window.received = []; return true;");
}

TEST_F(WebShell, AnswersGoOnlyToThePageLoadThatAsked) {
  eval("guard", "window.call('hold'); return true;");
  ASSERT_TRUE(pump([] { return held_ != nullptr; }));
  eval("guard", "window.old = true; location.reload(); return true;");
  ASSERT_TRUE(pump([] { return eval("guard", "return window.ready === true && !window.old;") == "true"; }));
  held_->resolve("\"late\"");
  held_.reset();
  EXPECT_EQ(call("guard", "echo", R"({"after":1})")["ok"], true);
  const json received = json::parse(eval("guard", "return window.received;"));
  ASSERT_EQ(received.size(), 1u) << received;
  EXPECT_EQ(json::parse(received[0].get<std::string>())["value"], json({{"after", 1}}));
}

TEST_F(WebShell, NavigationNewWindowsAndDownloadsAreRefused) {
  eval("popup", "location.href = 'https://example.com/'; return true;");
  eval("popup", "location.href = 'clipimage://localhost/1?key=a'; return true;");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(eval("popup", "return location.href;"), R"("kelo://localhost/index.html")");
  EXPECT_EQ(eval("popup", "return window.open('kelo://localhost/index.html') === null;"), "true");
  EXPECT_EQ(eval("popup", "return window.ready;"), "true") << "the page is still the same document";
}

TEST_F(WebShell, AViewOffTheRuleIsRefused) {
  // The rule is asked again for every call: a page that the rule no longer
  // admits is refused, whatever its window may call.
  static std::atomic<bool> admit_pictures;
  admit_pictures = true;  // again at each repetition of the suite
  WebWindowOptions options{.label = "viewer", .page = "index.html", .visible = false};
  options.allow_navigation = [](std::string_view url) {
    return is_app_origin(url) || (admit_pictures && url.starts_with("clipimage:"));
  };
  ASSERT_TRUE(build_window(options));
  wait_ready("viewer");
  eval("viewer", "location.href = 'clipimage://localhost/page'; return true;");
  ASSERT_TRUE(pump([] { return eval("viewer", "return location.href;") == R"("clipimage://localhost/page")"; }));
  admit_pictures = false;
  const std::size_t echoes = calls_named("echo").size();
  // The picture page has no bridge of its own: post straight to the handler.
  eval("viewer",
       "window.webkit.messageHandlers.kelo.postMessage('{\"kind\":\"invoke\",\"id\":1,\"command\":\"echo\",\"args\":{}}');"
       "return true;");
  EXPECT_TRUE(call("popup", "echo")["ok"]);  // the popup's later call went through; the viewer's did not
  EXPECT_EQ(calls_named("echo").size(), echoes + 1);
}

TEST_F(WebShell, EventsReachOnlyListeningPages) {
  eval("popup", "window.listen('kelo://changed'); return true;");
  EXPECT_TRUE(call("popup", "echo")["ok"]);  // the listen message was handled before this call
  ASSERT_TRUE(shell_->emit("kelo://changed", "null"));
  ASSERT_TRUE(shell_->emit_to("popup", "kelo://shown", R"({"a":1})"));
  ASSERT_TRUE(shell_->emit("kelo://config", R"({"theme":"dark"})"));
  EXPECT_FALSE(shell_->emit_to("nowhere", "kelo://changed", "null"));
  std::thread([] { ASSERT_TRUE(shell_->emit("kelo://changed", R"({"from":"worker"})")); }).join();
  EXPECT_TRUE(pump([] { return eval("popup", "return window.events.length;") == "2"; }));
  EXPECT_EQ(eval("popup", "return window.events;"), R"([["kelo://changed",null],["kelo://changed",{"from":"worker"}]])");
  EXPECT_EQ(eval("guard", "return window.events.length;"), "0");
}

TEST_F(WebShell, SchemeHandlersRunOffTheLoop) {
  const auto load = [](std::string_view address) {
    return eval("popup", "const img = new Image(); img.src = '" + std::string(address) +
                             "'; try { await img.decode(); return img.naturalWidth; } catch { return 'failed'; }");
  };
  EXPECT_EQ(load("clipimage://localhost/7?key=k%20x"), "1");
  EXPECT_EQ(load("clipimage://localhost/8"), R"("failed")");
  std::lock_guard lock(mutex_);
  ASSERT_GE(scheme_requests_.size(), 2u);
  const auto& last = scheme_requests_.back();
  const auto& before = scheme_requests_[scheme_requests_.size() - 2];
  EXPECT_EQ(before.address, "/7?key=k%20x");
  EXPECT_EQ(last.address, "/8?");
  EXPECT_NE(before.thread, std::this_thread::get_id());
}

TEST_F(WebShell, PagesFromTheLoopbackNeverGetTheBridge) {
  // WebKitGTK resolves *.localhost to the loopback: whatever listens on port
  // 80 there answers http://kelo.localhost and http://clipimage.localhost.
  httplib::Server server;
  std::mutex paths_mutex;
  std::vector<std::string> paths;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(paths_mutex);
      paths.push_back(request.path);
    }
    response.set_content(R"(<!doctype html><script>
      window.webkit.messageHandlers.kelo.postMessage('{"kind":"invoke","id":1,"command":"echo","args":{}}');
      </script>)", "text/html");
  });
  if (!server.bind_to_port("127.0.0.1", 80)) GTEST_SKIP() << "port 80 of the loopback is taken";
  std::thread serving([&] { server.listen_after_bind(); });
  const auto seen = [&] {
    std::lock_guard lock(paths_mutex);
    return paths;
  };
  WebWindowOptions options{.label = "loopback", .page = "index.html", .visible = false};
  options.allow_navigation = [](std::string_view url) { return kelo::desktop::is_app_url(url); };
  ASSERT_TRUE(build_window(options));
  wait_ready("loopback");
  eval("loopback", "location.href = 'http://kelo.localhost/navigated'; return true;");
  // The policy refuses pictures from there (a mixed-content block would not
  // report itself as a violation).
  EXPECT_EQ(eval("loopback", R"(
      const violation = new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.blockedURI), { once: true }));
      const img = new Image();
      img.src = 'http://clipimage.localhost/7?key=k';
      return await Promise.race([violation, new Promise((resolve) => setTimeout(() => resolve('none'), 5000))]);)"),
            R"("http://clipimage.localhost/7?key=k")");
  // A window that admits any address reaches the server: once its request
  // arrived, the ones above had their time.
  WebWindowOptions open{.label = "anywhere", .page = "index.html", .visible = false};
  open.allow_navigation = [](std::string_view) { return true; };
  ASSERT_TRUE(build_window(open));
  wait_ready("anywhere");
  eval("anywhere", "location.href = 'http://kelo.localhost/control'; return true;");
  ASSERT_TRUE(pump([&] { return !seen().empty(); })) << "the loopback server was never reached";
  EXPECT_EQ(seen(), std::vector<std::string>{"/control"});
  EXPECT_EQ(eval("loopback", "return location.href;"), R"("kelo://localhost/index.html")");
  for (const Call& call : calls_named("echo")) EXPECT_NE(call.caller, "loopback") << "a page of the loopback called";
  server.stop();
  serving.join();
}

TEST_F(WebShell, DroppedAddressesDoNotNavigateAPage) {
  const auto xid = shell_->native_window("popup");
  ASSERT_TRUE(xid);
  ASSERT_EQ(shell_->is_visible("popup"), true);
  std::optional<DropOutcome> outcome;
  std::thread source([&] { outcome = drop_address(*xid, "kelo://localhost/guard.html"); });
  ASSERT_TRUE(pump([&] { return outcome.has_value(); }));
  source.join();
  EXPECT_FALSE(outcome->accepted) << "the page was offered the address";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(eval("popup", "return location.href;"), R"("kelo://localhost/index.html")");
  EXPECT_EQ(eval("popup", "return window.ready;"), "true") << "the page is still the same document";
}

// Pictures of `side` × `side` noise, which does not compress.
Bytes noise_png(std::uint32_t side, std::uint32_t seed) {
  std::vector<std::uint8_t> noise(std::size_t{side} * side * 4);
  for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return kelo::desktop::encode_png_rgba(side, side, noise).value();
}

// The page loads `count` pictures from the addresses in turn, counting
// loads and failures.
std::string load_all(const std::vector<std::string>& addresses, int count) {
  return "const addresses = " + json(addresses).dump() + "; window.loaded = 0; window.failed = 0; for (let i = 0; i < " +
         std::to_string(count) +
         "; ++i) { const img = new Image(); img.onload = () => ++window.loaded; img.onerror = () => ++window.failed;"
         " img.src = addresses[i % addresses.length]; } return true;";
}

TEST_F(WebShell, PictureAnswersShareOneCopyAndRequestsAreBounded) {
  struct Served {
    Bytes picture = noise_png(512, 1);  // 1 MiB
    kelo::desktop::PictureCache cache;
    std::atomic<int> openings{0}, held{0};
    std::atomic<bool> release{false};
  };
  auto served = std::make_shared<Served>();
  const ScopedScheme scheme(
      "appicon",
      [served](const SchemeRequest& request) {
        SchemeResponse out;
        out.status = 200;
        out.headers = {{"Content-Type", "image/png"}};
        if (request.path == "/held") {  // keeps its worker until released
          ++served->held;
          while (!served->release) std::this_thread::sleep_for(1ms);
          return SchemeResponse::not_found();
        }
        out.body = *served->cache.get({}, 0, [&] {
          ++served->openings;
          return std::optional(served->picture);
        });
        return out;
      },
      [served] { served->release = true; });
  const auto addresses = [](std::string_view path, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("appicon://localhost" + std::string(path) + "?n=" + std::to_string(i));
    return out;
  };
  // 50 requests at once for the one picture: opened once, and once WebKit
  // has read the answers only the cached copy is left.
  eval("popup", load_all(addresses("/big", 50), 50));
  // Decoding 50 MiB takes about 5 s on one idle core; a busy machine needs longer.
  ASSERT_TRUE(pump([] { return eval("popup", "return window.loaded + window.failed;") == "50"; }, 90s));
  EXPECT_EQ(eval("popup", "return window.loaded;"), "50");
  EXPECT_EQ(served->openings.load(), 1);
  EXPECT_TRUE(pump([&] { return served->cache.live_bytes() == served->picture.size(); })) << served->cache.live_bytes();
  served->cache.clear();
  EXPECT_EQ(served->cache.live_bytes(), 0u) << "an answer was never let go";

  // Requests whose handlers do not return: past the bound the rest are
  // answered at once, before any work is done for them.
  constexpr int kAsked = static_cast<int>(kMaxPendingRequests) + 100;
  eval("popup", load_all(addresses("/held", kAsked), kAsked));
  EXPECT_TRUE(pump([] { return eval("popup", "return window.failed;") == "100"; }))
      << eval("popup", "return [window.loaded, window.failed];") << " held " << served->held.load();
  EXPECT_LE(served->held.load(), static_cast<int>(kMaxPendingRequests));
  served->release = true;
  ASSERT_TRUE(pump([&] { return eval("popup", "return window.failed;") == std::to_string(kAsked); }));
  EXPECT_EQ(served->held.load(), static_cast<int>(kMaxPendingRequests));
}

TEST_F(WebShell, AFloodOfPictureRequestsKeepsTheProgramsMemoryBounded) {
  // The program's picture scheme over six sealed pictures of 17.6 MB.
  struct Served {
    kelo::test::TempFolder folder;
    SystemClock clock;
    std::unique_ptr<kelo::desktop::AppState> state;
    std::vector<std::string> addresses;
  };
  auto served = std::make_shared<Served>();
  const core::Vault vault = kelo::test::vault_of(5);
  served->state = std::make_unique<kelo::desktop::AppState>(kelo::desktop::AppState::Init{
      .config_path = served->folder / "config.json",
      .data_dir = served->folder.path(),
      .opened_pictures_dir = served->folder / "opened-pictures",
      .opened = {.history = kelo::test::open_test_history(served->folder / "kelo.db", vault),
                 .images_dir = served->folder / "images",
                 .icons_dir = served->folder / "icons",
                 .vault = vault,
                 .saved = true,
                 .memory_reason = {}},
      .config = kelo::desktop::make_default_config(),
      .copy_hook_enabled = nullptr,
      .paste_hook_enabled = nullptr,
      .policy = {},
      .found_version = std::nullopt});
  kelo::desktop::AppState& state = *served->state;
  constexpr std::uint32_t kSide = 2100;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const Bytes png = noise_png(kSide, seed);
    const core::Hash32 hash = core::keyed_hash(vault, png);
    ASSERT_TRUE(kelo::desktop::write_sealed_file(state.images_dir(), kelo::desktop::picture_file_name(hash), vault,
                                                 core::FieldKind::Picture, png));
    core::Clip clip = kelo::test::text_clip("", served->clock.now_ms());
    clip.image = core::ImageInfo{hash, kSide, kSide, static_cast<std::uint32_t>(png.size())};
    const std::int64_t id = kelo::test::add_stored(*state.history.lock(), clip);
    served->addresses.push_back("clipimage://localhost/" + std::to_string(id) + "?key=" + core::short_hash_id(hash));
  }
  const ScopedScheme scheme("clipimage", [served](const SchemeRequest& request) {
    return kelo::desktop::serve_clip_image(*served->state, served->clock, request);
  });
  WebWindowOptions options{.label = "pictures", .page = "index.html", .visible = false};
  ASSERT_TRUE(build_window(options));
  wait_ready("pictures");

  // The flood: ten requests for each picture at once.
  kelo::test::restart_peak();
  const std::size_t before = kelo::test::resident_bytes();
  eval("pictures", load_all(served->addresses, 60));
  // By the time a dozen are in, WebKit has read all the others it was given.
  ASSERT_TRUE(pump([] {
    return eval("pictures", "return window.loaded >= 12 || window.loaded + window.failed === 60;") == "true";
  }, 600s)) << eval("pictures", "return [window.loaded, window.failed];");
  const std::size_t grown_mib = (kelo::test::peak_resident_bytes() - before) >> 20;
  std::printf("picture flood: %s loaded/failed, resident memory grew %zu MiB at peak\n",
              eval("pictures", "return [window.loaded, window.failed];").c_str(), grown_mib);
  // What the program holds by design: the opened pictures (64 MiB, and the
  // ones being opened), a sealed and an opened copy for each worker opening
  // one, and the little the pages have not yet confirmed taking.
  if (kelo::test::kPeakMemoryIsMeaningful) {
    EXPECT_LE(grown_mib, 320u) << "peak growth of the resident memory";
  }

  // Leaving the page drops the rest; every answer lets go of its picture.
  eval("pictures", "location.reload(); return true;");
  EXPECT_TRUE(pump([&] {
    state.picture_cache.clear();
    return state.picture_cache.live_bytes() == 0;
  }, 120s)) << state.picture_cache.live_bytes();
}

TEST_F(WebShell, WindowsCarryTheirLabelAsRoleAndFollowTheirOptions) {
  const auto xid = shell_->native_window("guard");
  ASSERT_TRUE(xid);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom role = XInternAtom(display, "WM_WINDOW_ROLE", False);
  ASSERT_EQ(XGetWindowProperty(display, static_cast<Window>(*xid), role, 0, 64, False, AnyPropertyType, &type, &format,
                               &count, &after, &data),
            Success);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "guard");
  XFree(data);
  EXPECT_EQ(shell_->is_visible("guard"), false);
  ASSERT_TRUE(shell_->show_without_focus("guard"));
  EXPECT_EQ(shell_->is_visible("guard"), true);
  // Unfocusable: override-redirect, so no window manager focuses it.
  XWindowAttributes attributes{};
  ASSERT_TRUE(pump([&] {
    return XGetWindowAttributes(display, static_cast<Window>(*xid), &attributes) && attributes.map_state == IsViewable;
  }));
  EXPECT_TRUE(attributes.override_redirect);
  if (XWMHints* hints = XGetWMHints(display, static_cast<Window>(*xid))) {
    EXPECT_FALSE((hints->flags & InputHint) && hints->input) << "an unfocusable window takes no input focus";
    XFree(hints);
  }
  XCloseDisplay(display);
  ASSERT_TRUE(shell_->hide("guard"));
  EXPECT_EQ(shell_->build_window(WebWindowOptions{.label = "guard"}).error().kind, ErrorKind::Failed);
  EXPECT_EQ(shell_->show("nowhere").error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(shell_->native_window("nowhere"));
  // X11 has no rounded-corner preference: asking does nothing.
  EXPECT_TRUE(shell_->set_rounded_corners("guard"));
  EXPECT_EQ(shell_->set_rounded_corners("nowhere").error().kind, ErrorKind::NotFound);
}

// Another client's key grab takes the X focus from the focused window for as
// long as the key is down (so do our own: a hotkey's, a paste key's while it
// is decided on). The page keeps its focus meanwhile: no blur, no focus.
TEST_F(WebShell, AKeyGrabIsNoFocusChangeUnlessTheFocusMovesOn) {
  ASSERT_TRUE(shell_->show("popup"));
  ASSERT_TRUE(shell_->focus("popup"));
  ASSERT_TRUE(pump([] { return eval("popup", "return document.hasFocus();") == "true"; })) << "the popup has no focus";
  eval("popup",
       "window.changes = []; addEventListener('blur', () => changes.push('blur'));"
       "addEventListener('focus', () => changes.push('focus')); addEventListener('keydown', (e) => changes.push(e.key));"
       "return true;");
  Display* grabber = XOpenDisplay(nullptr);
  ASSERT_NE(grabber, nullptr);
  const KeyCode f9 = XKeysymToKeycode(grabber, XK_F9);
  XGrabKey(grabber, f9, AnyModifier, DefaultRootWindow(grabber), False, GrabModeAsync, GrabModeAsync);
  XSync(grabber, False);
  // Pressed and, once the program has been told of the grab, released.
  XTestFakeKeyEvent(grabber, f9, True, CurrentTime);
  XSync(grabber, False);
  GdkDisplay* display = gdk_display_get_default();
  gdk_display_sync(display);
  pump([] { return !g_main_context_pending(nullptr); });
  EXPECT_EQ(eval("popup", "return changes;"), "[]");
  XTestFakeKeyEvent(grabber, f9, False, CurrentTime);
  const KeyCode z = XKeysymToKeycode(grabber, XK_z);
  XTestFakeKeyEvent(grabber, z, True, CurrentTime);
  XTestFakeKeyEvent(grabber, z, False, CurrentTime);
  XSync(grabber, False);
  EXPECT_TRUE(pump([] { return eval("popup", "return changes.includes('z');") == "true"; }));
  EXPECT_EQ(eval("popup", "return changes;"), R"(["z"])");

  // The focus moving on while the key is grabbed is the page's loss.
  const Window other = XCreateSimpleWindow(grabber, DefaultRootWindow(grabber), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(grabber, other);
  XTestFakeKeyEvent(grabber, f9, True, CurrentTime);
  XSetInputFocus(grabber, other, RevertToParent, CurrentTime);
  XTestFakeKeyEvent(grabber, f9, False, CurrentTime);
  XSync(grabber, False);
  EXPECT_TRUE(pump([] { return eval("popup", "return changes.includes('blur');") == "true"; }));
  XCloseDisplay(grabber);
  EXPECT_EQ(eval("popup", "return document.hasFocus();"), "false");
}

TEST_F(WebShell, AWindowBuiltHiddenDrawsItsPageOnceAndStaysHidden) {
  // Focusable, so a window manager would manage it once shown for real.
  ASSERT_TRUE(build_window(WebWindowOptions{.label = "warm", .page = "index.html", .visible = false}));
  EXPECT_EQ(shell_->is_visible("warm"), false);
  wait_ready("warm");
  EXPECT_TRUE(pump([] { return eval("warm", "return window.framed === true;") == "true"; }))
      << "the page never drew a frame";
  EXPECT_TRUE(pump([] { return !x_view(*shell_, "warm").viewable; })) << "the window stayed mapped";
  EXPECT_FALSE(x_view(*shell_, "warm").override_redirect) << "a window manager must manage it once shown";
  EXPECT_EQ(shell_->is_visible("warm"), false);

  // Shown while it is still being drawn hidden: shown for real at once.
  ASSERT_TRUE(build_window(WebWindowOptions{.label = "early", .page = "index.html", .visible = false}));
  ASSERT_TRUE(shell_->set_position("early", {40, 50}));
  ASSERT_TRUE(shell_->show("early"));
  EXPECT_EQ(shell_->is_visible("early"), true);
  ASSERT_TRUE(pump([] { return x_view(*shell_, "early").viewable; }));
  const XView early = x_view(*shell_, "early");
  EXPECT_FALSE(early.override_redirect);
  EXPECT_EQ(early.x, 40);
  EXPECT_EQ(early.y, 50);
}

// A window counts as on the screen once it is mapped there and its page drew
// a frame since: not while the window manager holds it back, nor while the
// web process cannot draw (stopped, as an overloaded or hung one).
TEST_F(WebShell, AWindowIsOnTheScreenOnceMappedAndDrawnByItsPage) {
  ASSERT_TRUE(build_window(WebWindowOptions{.label = "seen", .page = "index.html", .visible = false}));
  wait_ready("seen");
  const auto settled = [] { return !g_main_context_pending(nullptr); };
  {
    test::StalledWindowManager manager;
    ASSERT_TRUE(manager.open());
    const auto seen = std::make_shared<bool>(false);
    ASSERT_TRUE(shell_->show("seen"));
    shell_->when_on_screen("seen", [seen] { *seen = true; });
    std::optional<Window> asked;
    ASSERT_TRUE(pump([&] { return (asked = manager.map_request()).has_value(); })) << "no map request";
    pump(settled);
    EXPECT_FALSE(*seen) << "seen while the window manager held the window back";
    manager.map(*asked);
    EXPECT_TRUE(pump([&] { return *seen; }));
  }
  ASSERT_TRUE(shell_->hide("seen"));

  const std::vector<pid_t> processes = web_processes();
  ASSERT_EQ(processes.size(), 1u);
  ASSERT_EQ(kill(processes[0], SIGSTOP), 0);
  // Going on also when an assertion ends the test early.
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> resume(&processes[0],
                                                                    [](const pid_t* pid) { kill(*pid, SIGCONT); });
  const auto seen = std::make_shared<bool>(false);
  ASSERT_TRUE(shell_->show_without_focus("guard"));
  shell_->when_on_screen("guard", [seen] { *seen = true; });
  ASSERT_TRUE(pump([] { return x_view(*shell_, "guard").viewable; }));
  pump(settled);
  EXPECT_FALSE(*seen) << "seen while the page could not draw";
  kill(processes[0], SIGCONT);
  EXPECT_TRUE(pump([&] { return *seen; }));
  // Hidden before it could show: never heard of.
  const auto hidden_first = std::make_shared<bool>(false);
  ASSERT_TRUE(shell_->hide("guard"));
  ASSERT_TRUE(shell_->show_without_focus("guard"));
  shell_->when_on_screen("guard", [hidden_first] { *hidden_first = true; });
  ASSERT_TRUE(shell_->hide("guard"));
  ASSERT_TRUE(pump([] { return !x_view(*shell_, "guard").viewable; }));
  pump(settled);
  EXPECT_FALSE(*hidden_first);
}

// Another client moves the window, as `xdotool windowmove` does.
void move_elsewhere(GtkShell& shell, std::string_view label, int x, int y) {
  const auto xid = shell.native_window(label);
  Display* display = XOpenDisplay(nullptr);
  if (!xid || !display) return;
  XMoveWindow(display, static_cast<Window>(*xid), x, y);
  XSync(display, False);
  XCloseDisplay(display);
}

// The web view that fills the window; null when there is none.
GtkWidget* view_of(GtkShell& shell, std::string_view label) {
  const auto xid = shell.native_window(label);
  GdkWindow* gdk = xid ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), static_cast<Window>(*xid)) : nullptr;
  gpointer window = nullptr;
  if (gdk) gdk_window_get_user_data(gdk, &window);
  return window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
}

// How many times the window's view drew, counted after the shell's own
// handler (which decides whether the window is on the screen).
std::shared_ptr<int> count_draws(GtkShell& shell, std::string_view label) {
  auto draws = std::make_shared<int>(0);
  GtkWidget* view = view_of(shell, label);
  if (!view) return draws;
  g_signal_connect_data(
      view, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
        ++**static_cast<std::shared_ptr<int>*>(data);
        return FALSE;
      }),
      new std::shared_ptr<int>(draws), +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<int>*>(data); },
      G_CONNECT_AFTER);
  return draws;
}

// A window another client moved away is placed again where the program
// asks, also where GTK asked last; while it lies off every monitor (wholly
// or in part) it is not on the screen, and it is once moved onto one.
TEST_F(WebShell, AWindowMovedAwayByAnotherClientIsPlacedAgainAndSeenOnlyOnAMonitor) {
  const auto settled = [] { return !g_main_context_pending(nullptr); };
  const auto at = [](int x, int y) {
    return [x, y] {
      const XView view = x_view(*shell_, "guard");
      return view.viewable && view.x == x && view.y == y;
    };
  };
  ASSERT_TRUE(shell_->set_physical_position("guard", {60, 70}));
  ASSERT_TRUE(shell_->show_without_focus("guard"));
  ASSERT_TRUE(pump(at(60, 70)));
  move_elsewhere(*shell_, "guard", -2000, -2000);
  ASSERT_TRUE(shell_->hide("guard"));
  ASSERT_TRUE(pump([] { return !x_view(*shell_, "guard").viewable; }));
  ASSERT_TRUE(shell_->set_physical_position("guard", {60, 70}));
  ASSERT_TRUE(shell_->show_without_focus("guard"));
  EXPECT_TRUE(pump(at(60, 70))) << "shown at " << x_view(*shell_, "guard").x << "," << x_view(*shell_, "guard").y;

  GdkRectangle monitor{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &monitor);
  const struct {
    const char* name;
    int x, y;
  } away[] = {{"off every monitor", -2000, -2000}, {"partly off", monitor.x + monitor.width - 10, 70}};
  const std::shared_ptr<int> draws = count_draws(*shell_, "guard");
  for (const auto& place : away) {
    SCOPED_TRACE(place.name);
    move_elsewhere(*shell_, "guard", place.x, place.y);
    ASSERT_TRUE(pump([&] { return x_view(*shell_, "guard").x == place.x; }));
    const auto seen = std::make_shared<bool>(false);
    shell_->when_on_screen("guard", [seen] { *seen = true; });
    // The page draws two frames, after those the wish waits for, and the
    // view draws once more: the wish was decided by then. That draw may have
    // come already (the shell heard of the frames first), so one is asked for.
    ASSERT_EQ(eval("guard", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                            "return true;"),
              "true");
    const int drawn = *draws;
    gtk_widget_queue_draw(view_of(*shell_, "guard"));
    ASSERT_TRUE(pump([&] { return *draws > drawn; }));
    pump(settled);
    EXPECT_FALSE(*seen) << "seen where no monitor shows it";
    move_elsewhere(*shell_, "guard", 60, 70);
    EXPECT_TRUE(pump([&] { return *seen; })) << "not seen once moved onto the monitor";
  }
  ASSERT_TRUE(shell_->hide("guard"));
  ASSERT_TRUE(pump([] { return !x_view(*shell_, "guard").viewable; }));
}

// Another client resizes the window, as `xdotool windowsize` does.
void resize_elsewhere(GtkShell& shell, std::string_view label, unsigned width, unsigned height) {
  const auto xid = shell.native_window(label);
  Display* display = XOpenDisplay(nullptr);
  if (!xid || !display) return;
  XResizeWindow(display, static_cast<Window>(*xid), width, height);
  XSync(display, False);
  XCloseDisplay(display);
}

// A card (not resizable, never focused) another client made 1x1 gets its
// size again at its next showing, also the size GTK asked for last; while it
// is at another size it is not on the screen, and it is once at its size.
TEST_F(WebShell, AWindowResizedByAnotherClientIsSizedAgainAndSeenOnlyAtItsSize) {
  WebWindowOptions options{.label = "card", .page = "guard.html", .size = {200, 120}, .resizable = false};
  options.visible = false;
  options.focusable = false;
  ASSERT_TRUE(shell_->build_window(options));
  wait_ready("card");
  const auto settled = [] { return !g_main_context_pending(nullptr); };
  const auto sized = [](int width, int height) {
    return [width, height] {
      const XView view = x_view(*shell_, "card");
      return view.viewable && view.x == 60 && view.y == 70 && view.width == width && view.height == height;
    };
  };
  const auto show_card = [] {
    ASSERT_TRUE(shell_->set_physical_size("card", {200, 120}));
    ASSERT_TRUE(shell_->set_physical_position("card", {60, 70}));
    ASSERT_TRUE(shell_->show_without_focus("card"));
  };
  const auto hide_card = [] {
    ASSERT_TRUE(shell_->hide("card"));
    ASSERT_TRUE(pump([] { return !x_view(*shell_, "card").viewable; }));
  };
  show_card();
  ASSERT_TRUE(pump(sized(200, 120)));
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "made 1x1 while shown" : "made 1x1 while hidden");
    if (!shown) hide_card();
    resize_elsewhere(*shell_, "card", 1, 1);
    ASSERT_TRUE(pump([] { return x_view(*shell_, "card").width == 1; }));
    pump(settled);
    if (shown) hide_card();
    show_card();
    EXPECT_TRUE(pump(sized(200, 120))) << "shown at " << x_view(*shell_, "card").width << "x"
                                       << x_view(*shell_, "card").height;
  }

  const struct {
    const char* name;
    unsigned width, height;
  } other_sizes[] = {{"1x1", 1, 1}, {"a pixel narrower", 199, 120}, {"larger", 400, 300}};
  const std::shared_ptr<int> draws = count_draws(*shell_, "card");
  for (const auto& size : other_sizes) {
    SCOPED_TRACE(size.name);
    resize_elsewhere(*shell_, "card", size.width, size.height);
    ASSERT_TRUE(pump(sized(static_cast<int>(size.width), static_cast<int>(size.height))));
    const auto seen = std::make_shared<bool>(false);
    shell_->when_on_screen("card", [seen] { *seen = true; });
    // The page draws two frames, after those the wish waits for, and the
    // view draws once more: the wish was decided by then.
    ASSERT_EQ(eval("card", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                           "return true;"),
              "true");
    const int drawn = *draws;
    ASSERT_TRUE(pump([&] { return *draws > drawn; }));
    pump(settled);
    EXPECT_FALSE(*seen) << "seen at a size it was not given";
    resize_elsewhere(*shell_, "card", 200, 120);
    EXPECT_TRUE(pump([&] { return *seen; })) << "not seen once at its size";
  }
  hide_card();
}

// Gives the window the X focus and types the letters into it with XTest, as
// a person does; back once GTK has handled the keys.
void type_into(GtkShell& shell, std::string_view label, std::string_view letters) {
  const auto xid = shell.native_window(label);
  ASSERT_TRUE(xid);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetInputFocus(display, static_cast<Window>(*xid), RevertToParent, CurrentTime);
  for (const char letter : letters) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(std::string(1, letter).c_str()));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
  XCloseDisplay(display);
  // A round trip on GDK's connection reads the keys; then they are handled.
  GdkWindow* root = gdk_get_default_root_window();
  (void)gdk_x11_get_server_time(root);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// The popup may have the focus before its page has started: keys typed into
// a window built to wait for its page reach the page only once the page
// says it takes them, then in order; each new document says so again, and
// keys waiting when the window hides are dropped.
TEST_F(WebShell, TypedKeysWaitUntilThePageTakesThem) {
  WebWindowOptions options{.label = "typing", .page = "index.html"};
  options.keys_wait_for_page = true;
  ASSERT_TRUE(build_window(options));
  wait_ready("typing");
  ASSERT_TRUE(pump([] { return x_view(*shell_, "typing").viewable; }));
  const auto keys = [] { return json::parse(eval("typing", "return window.keys;")); };

  type_into(*shell_, "typing", "ab");
  EXPECT_EQ(keys(), json::array());
  eval("typing", "window.takeKeys(); return true;");
  EXPECT_TRUE(pump([&] { return keys() == json({"a", "b"}); })) << keys();
  type_into(*shell_, "typing", "c");
  EXPECT_TRUE(pump([&] { return keys() == json({"a", "b", "c"}); })) << keys();

  eval("typing", "location.reload(); return true;");
  ASSERT_TRUE(pump([&] { return keys() == json::array(); }));
  wait_ready("typing");
  type_into(*shell_, "typing", "d");
  ASSERT_TRUE(shell_->hide("typing"));
  ASSERT_TRUE(shell_->show("typing"));
  ASSERT_TRUE(pump([] { return x_view(*shell_, "typing").viewable; }));
  type_into(*shell_, "typing", "e");
  EXPECT_EQ(keys(), json::array());
  eval("typing", "window.takeKeys(); return true;");
  EXPECT_TRUE(pump([&] { return keys() == json({"e"}); })) << keys();
  ASSERT_TRUE(shell_->hide("typing"));
}

// WebKit's web process may crash, or end for its memory: every page is
// loaded again where it was, a shown window keeps its focus and a hidden one
// stays hidden, an answer to the old page's call does not reach the new one,
// and keys typed into a window waiting for its page while it loads again
// reach the new page once it takes them. The end is logged once.
TEST_F(WebShell, PagesLoadAgainWhenTheirWebProcessEnds) {
  const std::size_t lines = logged().size();
  WebWindowOptions options{.label = "restarted", .page = "index.html"};
  options.keys_wait_for_page = true;
  ASSERT_TRUE(build_window(options));
  wait_ready("restarted");
  ASSERT_TRUE(pump([] { return x_view(*shell_, "restarted").viewable; }));
  const auto keys = [] { return json::parse(eval("restarted", "return window.keys;")); };
  eval("restarted", "window.old = true; location.hash = 'there'; window.takeKeys(); window.call('hold'); return true;");
  ASSERT_TRUE(pump([] { return held_ != nullptr; }));
  type_into(*shell_, "restarted", "a");
  ASSERT_TRUE(pump([&] { return keys() == json({"a"}); })) << keys();
  ASSERT_EQ(shell_->is_visible("guard"), false);

  const std::vector<pid_t> before = web_processes();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(kill(before[0], SIGKILL), 0);
  // The pages are loaded again: a new web process starts.
  ASSERT_TRUE(pump([&] {
    const auto now = web_processes();
    return std::ranges::any_of(now, [&](pid_t pid) { return pid != before[0]; });
  })) << "the pages were not loaded again";
  type_into(*shell_, "restarted", "bc");
  ASSERT_TRUE(pump([] { return eval("restarted", "return window.ready === true && !window.old;") == "true"; }));
  EXPECT_EQ(eval("restarted", "return location.hash;"), R"("#there")");
  EXPECT_EQ(keys(), json::array());
  held_->resolve("\"late\"");
  held_.reset();
  eval("restarted", "window.takeKeys(); return true;");
  EXPECT_TRUE(pump([&] { return keys() == json({"b", "c"}); })) << keys();
  EXPECT_EQ(shell_->is_visible("restarted"), true);
  EXPECT_EQ(eval("restarted", "return document.hasFocus();"), "true");
  EXPECT_TRUE(call("restarted", "echo", R"({"after":1})")["ok"]);
  const json received = json::parse(eval("restarted", "return window.received;"));
  ASSERT_EQ(received.size(), 1u) << received;
  EXPECT_EQ(json::parse(received[0].get<std::string>())["value"], json({{"after", 1}}));

  // Every page came back; a hidden one stayed hidden.
  for (const char* label : {"popup", "guard"}) {
    EXPECT_TRUE(pump([&] { return eval(label, "return window.ready === true;") == "true"; })) << label;
  }
  EXPECT_EQ(shell_->is_visible("guard"), false);
  EXPECT_FALSE(x_view(*shell_, "guard").viewable);
  EXPECT_TRUE(call("guard", "echo")["ok"]);
  const std::vector<std::string> all = logged();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(lines), all.end()),
            std::vector<std::string>{"the pages' web process ended (crashed); the pages are loaded again"});
  EXPECT_TRUE(shell_->pages_available());
  ASSERT_TRUE(shell_->hide("restarted"));
}

TEST_F(WebShell, FixedSizeWindowsTakeTheSizeSet) {
  // GTK keeps a window that is not resizable at its request: 800 x 600 here.
  WebWindowOptions options{.label = "fixed", .page = "guard.html", .size = {800, 600}, .resizable = false,
                           .visible = false};
  options.focusable = false;
  ASSERT_TRUE(build_window(options));
  ASSERT_TRUE(shell_->set_size("fixed", {440, 244}));
  ASSERT_TRUE(shell_->set_position("fixed", {420, 278}));
  ASSERT_TRUE(shell_->show_without_focus("fixed"));
  ASSERT_TRUE(pump([] { return x_view(*shell_, "fixed").viewable; }));
  EXPECT_TRUE(pump([] {
    const XView v = x_view(*shell_, "fixed");
    return v.x == 420 && v.y == 278 && v.width == 440 && v.height == 244;
  })) << "at " << x_view(*shell_, "fixed").x << "," << x_view(*shell_, "fixed").y << " "
      << x_view(*shell_, "fixed").width << "x" << x_view(*shell_, "fixed").height;
  ASSERT_TRUE(shell_->set_physical_size("fixed", {300, 150}));  // while shown
  EXPECT_TRUE(pump([] {
    const XView v = x_view(*shell_, "fixed");
    return v.width == 300 && v.height == 150;
  }));
  EXPECT_EQ(shell_->outer_size("fixed"), (PhysicalSize{300, 150}));
  ASSERT_TRUE(shell_->hide("fixed"));
}

TEST_F(WebShell, PagesFollowACompositorThatStartsAndStops) {
  const auto opaque = [](std::string_view label) { return eval(label, "return window.__KELO_HOST__.opaque;"); };
  const auto changes = [](std::string_view label) { return eval(label, "return window.hostChanges;"); };
  ASSERT_EQ(opaque("popup"), "true");
  const std::string before = changes("popup");
  pid_t compositor = 0;
  char name[] = "xcompmgr";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(posix_spawnp(&compositor, name, nullptr, nullptr, argv, environ), 0) << "xcompmgr is not installed";
  EXPECT_TRUE(pump([&] { return opaque("popup") == "false"; })) << "the page was not told of the compositor";
  EXPECT_EQ(changes("popup"), std::to_string(std::stoi(before) + 1));
  // A page loaded now starts with the value in force.
  eval("guard", "location.reload(); return true;");
  ASSERT_TRUE(pump([] { return eval("guard", "return window.ready === true && window.hostChanges === 0;") == "true"; }));
  EXPECT_EQ(opaque("guard"), "false");
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  EXPECT_TRUE(pump([&] { return opaque("popup") == "true" && opaque("guard") == "true"; }))
      << "the pages were not told that the compositor stopped";
}

// A web process that ends again and again is not started again at once: the
// fourth end within a minute pauses the pages for a minute, during which
// nothing starts it, not even a window shown; the handler hears it. Once the
// minute has passed, the next use loads them again. A shell of its own, so
// that no other test meets its pages paused.
TEST_F(WebShell, AWebProcessEndingAgainAndAgainPausesThePagesForAMinute) {
  SkippingClock clock;
  std::vector<bool> heard;
  OwnShell own(&clock);
  ASSERT_TRUE(own.opened());
  shell_->set_pages_handler([&](bool available) { heard.push_back(available); });
  const std::string paused =
      "the pages' web process ended (crashed) 4 times within a minute; the pages are loaded again in a minute";
  std::vector<pid_t>& started = own.processes();
  for (std::size_t ended = 0; ended < 4; ++ended) {
    // Ended once it has started (WebKit aborts on a process that ends while it starts).
    ASSERT_TRUE(pump([] { return eval("popup", "return window.ready === true;") == "true"; }));
    ASSERT_EQ(started.size(), ended + 1) << "no web process to end";
    const std::size_t before = logged().size();
    ASSERT_EQ(kill(started.back(), SIGKILL), 0);
    ASSERT_TRUE(pump([&] { return logged().size() > before; })) << "the end was not logged";
    // Told of its end before the kernel is done with it: not yet a zombie.
    ASSERT_TRUE(pump([&] { return !holds(web_processes(), started.back()); }));
    if (ended < 3) {
      ASSERT_TRUE(pump([&] { return own.live_processes().size() == 1 && !holds(started, own.live_processes()[0]); }));
      started.push_back(own.live_processes()[0]);
    }
  }
  ASSERT_TRUE(holds(logged(), paused)) << ::testing::PrintToString(logged());
  ASSERT_TRUE(pump([&] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<bool>{false});
  EXPECT_FALSE(shell_->pages_available());
  // A window shown meanwhile starts no process; none is built (a new view
  // would start it).
  ASSERT_TRUE(shell_->show("popup"));
  const auto late = shell_->build_window(WebWindowOptions{.label = "late", .page = "index.html"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::Busy);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(own.live_processes().empty())
      << ::testing::PrintToString(own.live_processes()) << " started after " << ::testing::PrintToString(started);

  clock.skip(30'000);
  EXPECT_FALSE(shell_->pages_available());
  EXPECT_TRUE(own.live_processes().empty());
  clock.skip(30'000);
  EXPECT_TRUE(shell_->pages_available());
  ASSERT_TRUE(shell_->build_window(WebWindowOptions{.label = "late", .page = "index.html"}));
  for (const char* label : {"popup", "guard", "late"}) {
    EXPECT_TRUE(pump([&] { return eval(label, "return window.ready === true;") == "true"; })) << label;
  }
  EXPECT_EQ(own.live_processes().size(), 1u);
  ASSERT_TRUE(pump([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  EXPECT_EQ(logged().back(), "the pages are loaded again after their pause") << ::testing::PrintToString(logged());
  EXPECT_EQ(shell_->is_visible("guard"), false);
}

// The main loop is busy from a hotkey's press until past the keyboard's
// bound (here it simply does not run): the letters typed at once reach no
// window, the one in front included, and the press reaches the handler as
// late once the loop takes it. A press the loop takes in time is no late one.
TEST_F(WebShell, AHotkeyTheLoopTakesOnlyAfterTheBoundOpensNothing) {
  std::vector<std::string> heard;
  // The handler refers to this test's locals: it and the hotkey go with
  // them, also when the test fails early, so no later test meets them.
  struct Registered {
    ~Registered() {
      (void)shell_->unregister_shortcut("Control+Alt+KeyV");
      shell_->set_shortcut_handler({});
    }
  } registered;
  shell_->set_shortcut_handler([&](ShortcutId, ShortcutState state) {
    static constexpr std::array<const char*, 3> kNames{"pressed", "released", "late"};
    heard.emplace_back(kNames.at(static_cast<std::size_t>(state)));
    if (state == ShortcutState::Pressed) (void)shell_->focus("popup");
  });
  ASSERT_TRUE(shell_->register_shortcut("Control+Alt+KeyV"));
  kelo::test::Receiver front;
  ASSERT_TRUE(front.ok());
  Display* display = front.display();
  const auto type = [&](std::initializer_list<KeySym> keys) {
    for (const KeySym sym : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    }
    XSync(display, False);
  };
  const auto keyboard_free = [&] {
    const bool free = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
    if (free) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return free;
  };
  type({XK_Control_L, XK_Alt_L, XK_v});
  type({XK_a});
  type({XK_Return});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!keyboard_free() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(keyboard_free()) << "the keyboard is still held";
  EXPECT_TRUE(pump([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"late", "released"}));
  type({XK_z});
  EXPECT_EQ(front.until("-z"), (std::vector<std::string>{"+Control_L", "+Alt_L", "+z", "-z"}));

  heard.clear();
  type({XK_Control_L, XK_Alt_L, XK_v});
  EXPECT_TRUE(pump([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"pressed", "released"}));
  EXPECT_TRUE(pump(keyboard_free));
  EXPECT_TRUE(shell_->unregister_shortcut("Control+Alt+KeyV"));
}

TEST_F(WebShell, WindowCallsFromOtherThreadsWaitForTheLoopAndFailOnceItEnded) {
  OwnShell own;  // its loop ends here for good
  ASSERT_TRUE(own.opened());
  std::atomic<bool> posted_ran{false};
  std::optional<Result<bool>> from_worker;
  std::thread worker([&] {
    from_worker = shell_->is_visible("popup");
    shell_->post_to_main([&] { posted_ran = true; });
    shell_->exit(7);
  });
  EXPECT_EQ(shell_->run(), 7);
  worker.join();
  ASSERT_TRUE(from_worker && *from_worker);
  EXPECT_TRUE(**from_worker);
  EXPECT_FALSE(shell_->post_to_main([] {}));
  std::optional<Result<bool>> late;
  std::thread([&] { late = shell_->is_visible("popup"); }).join();
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
