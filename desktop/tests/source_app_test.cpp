// The application behind a window on the simulated desktop.
#include "clipboard/source_app.hpp"

#include <gtest/gtest.h>

#include "kelo/platform/sim/sim_desktop.hpp"

using namespace kelo::desktop;
using namespace kelo::platform;
using namespace kelo::platform::sim;

TEST(SourceApp, NamesFromTheImagePath) {
  struct Case {
    const char* path;
    const char* exe;
    const char* stem;
  };
  for (const Case c : {Case{"C:\\Windows\\NOTEPAD.EXE", "notepad.exe", "notepad"},
                       {"C:\\Tools\\runner", "runner", "runner"},
                       {"C:\\x\\odd.exe.exe", "odd.exe.exe", "odd"},
                       {"/usr/bin/firefox-esr", "firefox-esr", "firefox-esr"},
                       {"C:\\Apps\\\xC3\x84PFEL.EXE", "\xC3\xA4pfel.exe", "\xC3\xA4pfel"},
                       {"plain.exe", "plain.exe", "plain"}}) {
    EXPECT_EQ(exe_name_of_path(c.path), c.exe) << c.path;
    EXPECT_EQ(stem_of_exe(exe_name_of_path(c.path)), c.stem) << c.path;
  }
}

TEST(SourceApp, ClipboardOwnerThenForegroundWindow) {
  SimDesktop sim;
  const SimApp notepad = sim.launch("C:\\Windows\\System32\\NOTEPAD.EXE");
  const SimApp chrome = sim.launch("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  // The owner is taken even when another window is in front.
  sim.copy(notepad, SimClip::of_text("x"));
  sim.windows().set_foreground(chrome.window);
  EXPECT_EQ(lookup_source_app(sim.windows()),
            (SourceApp{"notepad", "notepad.exe", "C:\\Windows\\System32\\NOTEPAD.EXE", notepad.pid}));
  // No owner: the foreground window's application.
  sim.clipboard().write(SimClip::of_text("y"));
  EXPECT_EQ(lookup_source_app(sim.windows())->exe, "chrome.exe");
  // An owner whose process cannot be read falls back to the foreground.
  sim.copy(notepad, SimClip::of_text("z"));
  sim.windows().set_image_path(notepad.pid, std::nullopt);
  EXPECT_EQ(lookup_source_app(sim.windows())->exe, "chrome.exe");
  // Nothing in front and no owner: no source.
  sim.clipboard().write(SimClip::of_text("w"));
  sim.windows().set_foreground(std::nullopt);
  EXPECT_FALSE(lookup_source_app(sim.windows()));
}

TEST(SourceApp, FrameHostWindowsResolveToTheHostedApplication) {
  SimDesktop sim;
  const SimApp host = sim.launch("C:\\Windows\\System32\\ApplicationFrameHost.exe", "ApplicationFrameWindow");
  // Without a child of another process the frame host itself is reported.
  auto app = source_app_of_window(sim.windows(), host.window);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->exe, "applicationframehost.exe");
  EXPECT_EQ(app->stem, "applicationframehost");
  EXPECT_EQ(app->pid, host.pid);

  const std::uint32_t calc = sim.windows().start_process({"C:\\Program Files\\WindowsApps\\Calculator.exe"});
  sim.windows().open_window({.pid = host.pid, .class_name = "Frame", .parent = host.window});
  sim.windows().open_window({.pid = calc, .class_name = "Windows.UI.Core.CoreWindow", .parent = host.window});
  app = source_app_of_window(sim.windows(), host.window);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->exe, "calculator.exe");
  EXPECT_EQ(app->path, "C:\\Program Files\\WindowsApps\\Calculator.exe");
  EXPECT_EQ(app->pid, calc);
}

// Terminator is python3.11 to the system: it is known by its script, and by
// its window's class where the command line names nothing clear. The path
// stays the interpreter's; only the name comes from what the process says.
TEST(SourceApp, ProgramsRunByAnInterpreterAreKnownByTheirOwnName) {
  SimDesktop sim;
  sim.windows().set_link("/usr/bin/x-terminal-emulator", "/usr/bin/terminator");
  const SimApp terminator =
      sim.launch({.image_path = "/usr/bin/python3.11", .arguments = {"/usr/bin/python3", "/usr/bin/terminator", "-x", "sh"}},
                 "Terminator");
  EXPECT_EQ(source_app_of_window(sim.windows(), terminator.window),
            (SourceApp{"terminator", "terminator", "/usr/bin/python3.11", terminator.pid}));
  // A copy made there names it too, through the clipboard owner.
  sim.copy(terminator, SimClip::of_text("x"));
  sim.windows().set_foreground(std::nullopt);
  EXPECT_EQ(lookup_source_app(sim.windows())->exe, "terminator");

  const struct {
    SimProcess process;
    const char* window_class;
    const char* exe;
  } cases[] = {
      {{.image_path = "/usr/bin/python3.11", .arguments = {"python3", "-c", "import app"}}, "Board", "board"},
      {{.image_path = "/usr/bin/python3.11", .arguments = {}}, "Board", "board"},  // unreadable
      {{.image_path = "/usr/bin/python3.11", .arguments = {"python3", "-c", "x"}}, "no class", "python3.11"},
      {{.image_path = "/usr/bin/python3.11", .arguments = {"python3", "../../bin/sh"}}, "", "sh"},
      {{.image_path = "/usr/lib/jvm/bin/java", .arguments = {"java", "-jar", "/opt/Ide.jar"}}, "", "ide"},
      // A script run through a link is the program the link stands for;
      // a relative path is not followed (it is the process's own folder's).
      {{.image_path = "/usr/bin/python3.11", .arguments = {"python3", "/usr/bin/x-terminal-emulator"}}, "", "terminator"},
      {{.image_path = "/usr/bin/python3.11", .arguments = {"python3", "x-terminal-emulator"}}, "", "x-terminal-emulator"},
      // Not an interpreter: what it says about itself does not count.
      {{.image_path = "/usr/bin/xterm", .arguments = {"xterm", "/usr/bin/firefox"}}, "Firefox", "xterm"},
  };
  for (const auto& c : cases) {
    const SimApp app = sim.launch(c.process, c.window_class);
    const auto found = source_app_of_window(sim.windows(), app.window);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->exe, c.exe) << c.window_class;
    EXPECT_EQ(found->stem, c.exe) << c.window_class;
    EXPECT_EQ(found->path, *c.process.image_path);
  }
}

// A process whose executable cannot be read (a terminal run as root on the
// user's display) is named by what it says of itself: the program its
// command line names first, by its real file (through links), or the
// program an interpreter runs; else its name; else its window's class. No
// path comes of it; a process that ended is none.
TEST(SourceApp, AProcessWhoseExecutableCannotBeReadByTheNameItGivesItself) {
  SimDesktop sim;
  sim.windows().set_link("/usr/bin/x-terminal-emulator", "/usr/bin/terminator");
  const struct {
    SimProcess process;
    const char* window_class;
    std::optional<std::string> exe;
  } cases[] = {
      {{.arguments = {"lxterminal"}, .name = "lxterminal"}, "Lxterminal", "lxterminal"},
      {{.arguments = {"/usr/bin/XTerm", "-e", "sh"}, .name = "xterm"}, "XTerm", "xterm"},
      {{.arguments = {"/usr/bin/python3", "/usr/bin/terminator"}, .name = "terminator"}, "Terminator", "terminator"},
      {{.arguments = {"python3", "-c", "x"}, .name = "python3"}, "Board", "board"},
      {{.arguments = {"-bash"}, .name = "bash"}, "", "bash"},  // a login shell
      {{.arguments = {}, .name = "termit"}, "Termit", "termit"},  // no command line
      {{.arguments = {"my terminal"}, .name = "my term"}, "MyTerm", "myterm"},
      {{.arguments = {"a b"}, .name = "c d"}, "e f", std::nullopt},
      {{.arguments = {"xterm"}}, "XTerm", std::nullopt},  // ended
      // Through a link: the program it stands for (x-terminal-emulator).
      {{.arguments = {"x-terminal-emulator", "-e", "sh"}, .name = "x-terminal-emul", .program_file = "/usr/bin/xterm"},
       "AppWindow", "xterm"},
      {{.arguments = {"/usr/bin/python3", "/usr/bin/x-terminal-emulator"}, .name = "x-terminal-emul",
        .program_file = "/usr/bin/python3.11"},
       "AppWindow", "terminator"},
      {{.arguments = {"x-terminal-emulator"}, .name = "x-terminal-emul"}, "XTerm", "x-terminal-emulator"},  // not found
      // The name as given where only it is known to a table; else the real file's.
      {{.arguments = {"st"}, .name = "st", .program_file = "/usr/lib/st/st-0.9"}, "", "st"},
      {{.arguments = {"/opt/t/run"}, .name = "run", .program_file = "/opt/t/myterm"}, "", "myterm"},
  };
  for (const auto& c : cases) {
    const SimApp app = sim.launch(c.process, c.window_class);
    const auto found = source_app_of_window(sim.windows(), app.window);
    EXPECT_EQ(found ? std::optional(found->exe) : std::nullopt, c.exe) << c.window_class;
    if (!found) continue;
    EXPECT_EQ(found->stem, *c.exe);
    EXPECT_EQ(found->path, "");
    EXPECT_EQ(found->pid, app.pid);
  }
}
