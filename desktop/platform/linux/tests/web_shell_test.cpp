// The GTK shell with real WebKit pages under Xvfb: pages served by the "kelo"
// scheme with the content security policy, the command bridge with access by
// the receiving view, navigation and window refusals, events and the loop.
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtk_shell.hpp"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
window.hostChanges = 0;
window.addEventListener('kelo-host', () => { window.hostChanges += 1; });
// Animation frames run only while the view is shown.
requestAnimationFrame(() => { window.framed = true; });
window.ready = true;
)";

struct Call {
  std::string command, caller;
  std::optional<std::string> args;
  bool on_main = false;
};

class WebShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = GtkShell::open();
    ASSERT_TRUE(opened) << opened.error();
    shell_ = opened->release();
    shell_->set_app_info("Kelo", "1.3.2");
    shell_->set_assets([](std::string_view path) -> std::optional<Asset> {
      const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
      if (path == "/index.html" || path == "/guard.html") return Asset{"text/html; charset=utf-8", bytes(kPage)};
      if (path == "/assets/probe.js") return Asset{"text/javascript; charset=utf-8", bytes(kProbe)};
      return std::nullopt;
    });
    shell_->register_scheme("clipimage", [](const SchemeRequest& request) {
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
      if (out.status == 200) out.body.assign(std::begin(png), std::end(png));
      return out;
    });
    // Every window may "report" and "echo"; only the popup may "search".
    shell_->set_command_access([](std::string_view label, std::string_view command) {
      return command != "search" || label == "popup";
    });
    shell_->set_command_handler([](Invocation call, std::shared_ptr<Responder> responder) {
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
      ASSERT_TRUE(shell_->build_window(options));
      wait_ready(label);
    }
  }

  static void wait_ready(std::string_view label) {
    for (int i = 0; i < 300; ++i) {
      if (eval(label, "return window.ready === true && location.href;") != "false") return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << label << " never loaded";
  }

  // Runs until `done` holds, for at most 20 s.
  static bool pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The JSON of an async function body's result in the page.
  static std::string eval(std::string_view label, std::string body) {
    std::optional<Result<std::string>> out;
    shell_->call_page_function(label, std::move(body), [&](Result<std::string> r) { out = std::move(r); });
    if (!pump([&] { return out.has_value(); })) return "timeout";
    return *out ? **out : "error: " + out->error().text;
  }

  static json call(std::string_view label, std::string_view command, const std::string& args = "{}") {
    return json::parse(eval(label, "return await window.call(" + json(std::string(command)).dump() + ", " + args + ");"));
  }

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

// The names of this process's descendants, from /proc.
std::vector<std::string> descendant_names() {
  std::vector<std::string> pids{"self"}, names;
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
    names.push_back(name);
  }
  return names;
}

TEST_F(WebShell, PagesShareOneWebProcess) {
  const auto names = descendant_names();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("WebKitWebProces"); }), 1)
      << ::testing::PrintToString(names);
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

TEST_F(WebShell, BadMessagesAreDropped) {
  const std::size_t before = [] {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }();
  const char* bad[] = {
      "not json",
      R"({"kind":"invoke","command":"echo","args":{}})",
      R"({"kind":"invoke","id":1.5,"command":"echo","args":{}})",
      R"({"kind":"invoke","id":"1","command":"echo","args":{}})",
      R"({"kind":"shout","id":1,"command":"echo"})",
  };
  for (const char* text : bad) eval("popup", "window.send(" + json(text).dump() + "); return true;");
  // Too deep to read: dropped unread.
  eval("popup",
       "window.send('{\"kind\":\"invoke\",\"id\":9,\"command\":\"echo\",\"args\":' + '['.repeat(200) + ']'.repeat(200) + '}');"
       "return true;");
  // A good call after them is answered, so the bad ones had their turn.
  EXPECT_TRUE(call("popup", "echo")["ok"]);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(calls_.size(), before + 1);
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
  static std::atomic<bool> admit_pictures{true};
  WebWindowOptions options{.label = "viewer", .page = "index.html", .visible = false};
  options.allow_navigation = [](std::string_view url) {
    return is_app_origin(url) || (admit_pictures && url.starts_with("clipimage:"));
  };
  ASSERT_TRUE(shell_->build_window(options));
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

TEST_F(WebShell, AWindowBuiltHiddenDrawsItsPageOnceAndStaysHidden) {
  // Focusable, so a window manager would manage it once shown for real.
  ASSERT_TRUE(shell_->build_window(WebWindowOptions{.label = "warm", .page = "index.html", .visible = false}));
  EXPECT_EQ(shell_->is_visible("warm"), false);
  wait_ready("warm");
  EXPECT_TRUE(pump([] { return eval("warm", "return window.framed === true;") == "true"; }))
      << "the page never drew a frame";
  EXPECT_TRUE(pump([] { return !x_view(*shell_, "warm").viewable; })) << "the window stayed mapped";
  EXPECT_FALSE(x_view(*shell_, "warm").override_redirect) << "a window manager must manage it once shown";
  EXPECT_EQ(shell_->is_visible("warm"), false);

  // Shown while it is still being drawn hidden: shown for real at once.
  ASSERT_TRUE(shell_->build_window(WebWindowOptions{.label = "early", .page = "index.html", .visible = false}));
  ASSERT_TRUE(shell_->set_position("early", {40, 50}));
  ASSERT_TRUE(shell_->show("early"));
  EXPECT_EQ(shell_->is_visible("early"), true);
  ASSERT_TRUE(pump([] { return x_view(*shell_, "early").viewable; }));
  const XView early = x_view(*shell_, "early");
  EXPECT_FALSE(early.override_redirect);
  EXPECT_EQ(early.x, 40);
  EXPECT_EQ(early.y, 50);
}

TEST_F(WebShell, FixedSizeWindowsTakeTheSizeSet) {
  // GTK keeps a window that is not resizable at its request: 800 x 600 here.
  WebWindowOptions options{.label = "fixed", .page = "guard.html", .size = {800, 600}, .resizable = false,
                           .visible = false};
  options.focusable = false;
  ASSERT_TRUE(shell_->build_window(options));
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

TEST_F(WebShell, WindowCallsFromOtherThreadsWaitForTheLoopAndFailOnceItEnded) {
  // Last: the loop ends here for good.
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
