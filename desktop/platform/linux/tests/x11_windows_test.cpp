// Windows and processes on a real X server, without a window manager.
#include <gtest/gtest.h>
// Xlib's macros must come after GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "support/window_tree.hpp"
#include "x11_clipboard.hpp"
#include "x11_windows.hpp"

using namespace kelo::platform::x11;
using kelo::test::give_focus;
using kelo::test::make_child;
using kelo::test::Names;
using kelo::test::set_managed;
using kelo::test::XClient;
using namespace std::chrono_literals;

namespace {

class X11WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = X11Windows::open();
    ASSERT_TRUE(opened) << opened.error();
    windows = std::move(*opened);
    client = XOpenDisplay(nullptr);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    if (client) XCloseDisplay(client);
  }
  Window make_window(const char* name, const char* klass, long pid) {
    const Window w = XCreateSimpleWindow(client, DefaultRootWindow(client), 10, 20, 300, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(klass)};
    XSetClassHint(client, w, &hint);
    if (pid > 0) {
      XChangeProperty(client, w, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(client, w);
    XSync(client, False);
    return w;
  }
  std::unique_ptr<X11Windows> windows;
  Display* client = nullptr;
};

}  // namespace

TEST_F(X11WindowsTest, WithoutAWindowManagerThereIsNoForegroundWindow) {
  EXPECT_FALSE(windows->active_window());
  EXPECT_TRUE(windows->top_level_windows().empty());
  EXPECT_EQ(windows->window_pid(0x7fffff), 0u);  // no such window: no crash
  EXPECT_FALSE(windows->exists(0x7fffff));
  EXPECT_EQ(windows->window_class(0x7fffff), "");
}

TEST_F(X11WindowsTest, ReadsTheActiveWindowItsClassProcessAndPlace) {
  const Window w = make_window("kelo-test", "KeloTestClass", 4242);
  // What a window manager publishes on the root window.
  XChangeProperty(client, DefaultRootWindow(client), XInternAtom(client, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
  XSync(client, False);

  ASSERT_EQ(windows->active_window(), w);
  EXPECT_EQ(windows->window_class(w), "KeloTestClass");
  EXPECT_EQ(windows->window_pid(w), 4242u);
  EXPECT_TRUE(windows->exists(w));
  EXPECT_TRUE(windows->is_viewable(w));
  const auto rect = windows->rect(w);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width, 300u);
  EXPECT_EQ(rect->height, 200u);
  EXPECT_FALSE(windows->parent(w));  // a top-level window
  EXPECT_GE(windows->screen().width, 1u);
}

// A client on another machine (ssh -X) names a process of its own machine
// in _NET_WM_PID: its window is known by the local client that made it,
// here this test. Its own machine's name or none keeps the property.
TEST_F(X11WindowsTest, AWindowOfAnotherMachineIsKnownByItsLocalClient) {
  std::array<char, HOST_NAME_MAX + 1> host{};
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  const struct {
    const char* machine;
    std::uint32_t pid;
  } cases[] = {
      {nullptr, 4242u},
      {host.data(), 4242u},
      {"kelo-elsewhere.example", static_cast<std::uint32_t>(getpid())},
  };
  for (const auto& c : cases) {
    const Window w = make_window("kelo-test", "XTerm", 4242);
    if (c.machine) {
      XTextProperty machine{};
      char* name = const_cast<char*>(c.machine);
      ASSERT_NE(XStringListToTextProperty(&name, 1, &machine), 0);
      XSetWMClientMachine(client, w, &machine);
      XFree(machine.value);
      XSync(client, False);
    }
    EXPECT_EQ(windows->window_pid(w), c.pid) << (c.machine ? c.machine : "no machine");
  }
}


// The keys go to the client that holds the focus. Under a window manager's
// frame sits the managed window (the test's); below it, windows of the same
// client or of others: an embedded client's window (a terminal in a tab
// container, made by another client and naming it) is the keys' receiver;
// the managed window's own inner windows, even those naming its client (Qt
// names each of its windows), and windows of another client that name none
// are not.
TEST_F(X11WindowsTest, TheKeyFocusNamesTheClientThatHoldsIt) {
  XClient wm, terminal, nested;
  ASSERT_TRUE(wm.display() && terminal.display() && nested.display());
  struct Level {
    Display* maker;
    Names names;
  };
  const struct {
    const char* what;
    std::vector<Level> below;  // from the managed window down to the focus
    int named;                 // the level named: -1 the managed window
  } cases[] = {
      {"the managed window", {}, -1},
      {"a toolkit's focus window", {{client, Names::Nothing}}, -1},
      {"an inner window naming its own client", {{client, Names::ClassAndPid}, {client, Names::Nothing}}, -1},
      {"an embedded terminal", {{terminal.display(), Names::ClassAndPid}}, 0},
      {"an embedded terminal naming only its class", {{terminal.display(), Names::Class}}, 0},
      {"an embedded terminal naming only its process", {{terminal.display(), Names::Pid}}, 0},
      {"a widget of an embedded terminal",
       {{terminal.display(), Names::ClassAndPid}, {terminal.display(), Names::Nothing}},
       0},
      {"another client's window naming none", {{terminal.display(), Names::Nothing}}, -1},
      {"a terminal in a container in the managed window",
       {{terminal.display(), Names::ClassAndPid}, {nested.display(), Names::ClassAndPid}},
       1},
  };
  for (const auto& c : cases) {
    const Window frame = make_child(wm.display(), DefaultRootWindow(wm.display()), Names::Nothing);
    const Window managed = make_child(client, frame, Names::ClassAndPid);
    set_managed(wm.display(), managed);
    std::vector<Window> levels;
    for (const Level& level : c.below) {
      levels.push_back(make_child(level.maker, levels.empty() ? managed : levels.back(), level.names));
    }
    give_focus(client, levels.empty() ? managed : levels.back());
    EXPECT_EQ(windows->focused_client(), c.named < 0 ? managed : levels[static_cast<std::size_t>(c.named)]) << c.what;

    // The window manager's frame, and its own windows outside every
    // managed one, name no client, whatever they carry.
    give_focus(client, frame);
    EXPECT_EQ(windows->focused_client(), std::nullopt) << c.what;
    XDestroyWindow(wm.display(), frame);
    XSync(wm.display(), False);
  }
  const Window own = make_child(wm.display(), DefaultRootWindow(wm.display()), Names::ClassAndPid);
  give_focus(client, own);
  EXPECT_EQ(windows->focused_client(), std::nullopt);
  give_focus(client, PointerRoot);
  EXPECT_EQ(windows->focused_client(), std::nullopt);
}

// The window manager is asked to activate the managed window (an embedded
// terminal's container, or the window itself), and the focus goes to the
// window asked for.
TEST_F(X11WindowsTest, ActivatingAnEmbeddedClientBringsItsManagedWindowAndFocusesIt) {
  XClient wm, terminal;
  ASSERT_TRUE(wm.display() && terminal.display());
  XSelectInput(wm.display(), DefaultRootWindow(wm.display()), SubstructureRedirectMask);
  const Window frame = make_child(wm.display(), DefaultRootWindow(wm.display()), Names::Nothing);
  // The test's container, as a window manager keeps it.
  const Window container = make_child(client, frame, Names::ClassAndPid);
  set_managed(wm.display(), container);
  const Window embedded = make_child(terminal.display(), container, Names::ClassAndPid);
  const Window widget = make_child(terminal.display(), embedded, Names::Nothing);
  const Atom net_active_window = XInternAtom(wm.display(), "_NET_ACTIVE_WINDOW", False);
  for (const Window asked : {embedded, widget, container}) {
    give_focus(client, PointerRoot);
    ASSERT_TRUE(windows->activate(asked));
    XEvent event{};
    bool got = false;
    for (int i = 0; i < 300 && !(got = XCheckTypedEvent(wm.display(), ClientMessage, &event)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(got) << "no request for " << asked;
    EXPECT_EQ(event.xclient.message_type, net_active_window);
    EXPECT_EQ(event.xclient.window, container) << "asked for " << asked;
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(client, &focused, &revert);
    EXPECT_EQ(focused, asked);
  }
}

TEST_F(X11WindowsTest, TheClipboardOwnerOfAToolIsFoundThroughItsClient) {
  auto clipboard = X11Clipboard::open();
  ASSERT_TRUE(clipboard);
  const auto before = (*clipboard)->sequence();
  // In the foreground, so the process that connected is the one that serves.
  ASSERT_EQ(std::system("(printf owner | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &)"), 0);
  for (int i = 0; i < 200 && (*clipboard)->sequence() == before; ++i) std::this_thread::sleep_for(10ms);
  const unsigned long owner = (*clipboard)->owner_window();
  ASSERT_NE(owner, 0u);
  const std::uint32_t pid = windows->window_pid(owner);  // xclip sets no _NET_WM_PID
  ASSERT_NE(pid, 0u);
  const auto path = process_image_path(pid);
  ASSERT_TRUE(path);
  EXPECT_EQ(app_id_of_path(*path), "xclip");
}

TEST(ProcessImagePath, ReadsProcAndNamesTheApplication) {
  const auto self = process_image_path(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(app_id_of_path(*self), "linux_x11_windows_test");
  EXPECT_FALSE(process_image_path(0));
  EXPECT_FALSE(process_image_path(0x7ffffff0));
  EXPECT_EQ(app_id_of_path("/opt/Foo/KeePassXC"), "keepassxc");
  EXPECT_EQ(app_id_of_path("firefox-esr"), "firefox-esr");
}

// A process's arguments, as the program reads them to name a program run by
// an interpreter: in order, spaces kept, and no more than the first 8 KiB.
TEST(ProcessArguments, InOrderAndBounded) {
  // A shell that waits, whatever its further arguments ($0, $1, ...).
  const auto run = [](std::vector<std::string> extra) {
    std::vector<std::string> arguments{"sh", "-c", "sleep 30; :"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    // The arguments appear once the program has been loaded.
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((seen = process_arguments(static_cast<std::uint32_t>(pid))).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return seen;
  };
  EXPECT_EQ(run({"a b", ""}), (std::vector<std::string>{"sh", "-c", "sleep 30; :", "a b", ""}));
  // An argument that runs past the limit is cut: it is left out.
  EXPECT_EQ(run({std::string(kMaxCommandLineBytes, 'x')}), (std::vector<std::string>{"sh", "-c", "sleep 30; :"}));
  EXPECT_EQ(run(std::vector<std::string>(kMaxProcessArguments, "x")).size(), kMaxProcessArguments);
  EXPECT_TRUE(process_arguments(0).empty());
  EXPECT_TRUE(process_arguments(0x7ffffff0).empty());
}
