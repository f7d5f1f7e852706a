// The receiver of a paste: the run dialog and the address bar by their
// window classes and focus, the target recorded when the popup opens, and the
// window in front at one moment.
#include <gtest/gtest.h>

#include "state/app.hpp"
#include "state/paste_target.hpp"
#include "paste/paste_targets.hpp"
#include "program_fixture.hpp"

namespace kelo::test {
namespace {

using desktop::kAddressBarId;
using desktop::kRunDialogId;
using platform::WindowId;
using platform::sim::SimWindowOptions;

class PasteTarget : public ProgramFixture {
 protected:
  void SetUp() override { ASSERT_EQ(start(), std::nullopt); }

  platform::sim::SimWindows& windows() { return sim().windows(); }

  // A window of a new process, in front, with one child that may hold the focus.
  struct Front {
    std::uint32_t pid;
    WindowId window;
    WindowId child;
  };
  Front open_front(std::string image, std::string class_name, std::string child_class) {
    const std::uint32_t pid = windows().start_process({.image_path = std::move(image)});
    const WindowId window = windows().open_window({.pid = pid, .class_name = std::move(class_name)});
    const WindowId child = windows().open_window({.pid = pid, .class_name = std::move(child_class), .parent = window});
    windows().set_foreground(window);
    return {pid, window, child};
  }
};

TEST_F(PasteTarget, ClassesAndFocusNameTheRunDialogAndTheAddressBar) {
  const struct {
    std::string image, class_name, child_class;
    bool focus_child;
    std::optional<std::string_view> id;
  } cases[] = {
      {"C:\\Windows\\explorer.exe", "#32770", "Edit", true, kRunDialogId},
      {"C:\\Windows\\explorer.exe", "CabinetWClass", "Address Band Root", true, kAddressBarId},
      {"C:\\Windows\\explorer.exe", "CabinetWClass", "DirectUIHWND", true, std::nullopt},
      {"C:\\Windows\\explorer.exe", "CabinetWClass", "Microsoft.UI.Content.DesktopChildSiteBridge", true, kAddressBarId},
      {"C:\\Apps\\notepad.exe", "#32770", "Windows.UI.Input.InputSite.WindowClass", true, kAddressBarId},
      {"C:\\Apps\\notepad.exe", "#32770", "Edit", true, std::nullopt},
      {"C:\\Apps\\other.exe", "CabinetWClass", "Address Band Root", true, std::nullopt},
      {"C:\\Apps\\notepad.exe", "Notepad", "Address Band Root", true, std::nullopt},
      // The Linux launchers count as the Run dialog whatever their window.
      {"/usr/bin/krunner", "krunner", "Edit", false, kRunDialogId},
      {"/usr/bin/rofi", "Rofi", "Edit", true, kRunDialogId},
      {"/usr/bin/xterm", "XTerm", "Edit", true, std::nullopt},
      // No focus on the dialog's thread: no scan result.
      {"C:\\Windows\\explorer.exe", "CabinetWClass", "Address Band Root", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const Front front = open_front(c.image, c.class_name, c.child_class);
    windows().set_gui_focus(front.window, c.focus_child ? std::optional(front.child) : std::nullopt);
    EXPECT_EQ(desktop::classify_window(windows(), front.window), c.id) << c.image << " " << c.class_name << " " << c.child_class;
  }
  EXPECT_EQ(desktop::classify_window(windows(), std::nullopt), std::nullopt);
}

TEST_F(PasteTarget, RecordedTargetKeepsTheNameOfTheRunDialogTheForegroundTargetDoesNot) {
  const Front run = open_front("C:\\Windows\\explorer.exe", "#32770", "Edit");
  desktop::record_paste_target(app());
  const desktop::PasteTarget expected{
      .id = std::string(kRunDialogId), .name = "explorer", .window = run.window, .pid = run.pid};
  EXPECT_EQ(*state().paste_target.lock(), expected);

  const auto front = desktop::read_foreground_target(windows());
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->id, std::string(kRunDialogId));
  EXPECT_EQ(front->name, std::nullopt);
  EXPECT_EQ(front->path, "C:\\Windows\\explorer.exe");
  EXPECT_EQ(front->pid, run.pid);
  EXPECT_EQ(front->exe, "explorer.exe");  // which program plays the part

  const platform::sim::SimApp editor = sim().launch("C:\\Apps\\Editor.EXE");
  EXPECT_EQ(desktop::read_foreground_target(windows()),
            (desktop::ForegroundTarget{.id = "editor.exe", .name = "editor", .path = "C:\\Apps\\Editor.EXE", .pid = editor.pid,
                                      .exe = "editor.exe"}));
}

// A terminal is known by its name, or else by the VTE library its process
// has loaded, or else, for a name no table knows, by its window's class; the
// recorded target and the one in front say the same.
TEST_F(PasteTarget, TerminalsByNameOrByTheirVteLibraryOrClass) {
  using enum core::KeyPaste;
  constexpr core::TerminalKind kXterm{Nothing, Nothing, Primary};
  constexpr core::TerminalKind kPastesPrimary{Nothing, Clipboard, Primary};
  windows().set_link("/usr/bin/x-terminal-emulator", "/usr/bin/terminator");
  const struct {
    platform::sim::SimProcess process;
    std::optional<core::TerminalKind> terminal;
    std::string window_class = "AppWindow";
  } cases[] = {
      {{.image_path = "/usr/bin/xterm"}, kXterm},
      {{.image_path = "/usr/bin/konsole", .libraries = {"libvte-2.91.so.0"}}, core::TerminalKind{Nothing, Clipboard, Clipboard}},
      {{.image_path = "/usr/bin/cool-retro-term"}, core::TerminalKind{Nothing, Clipboard, Nothing}},
      {{.image_path = "/usr/bin/termit", .libraries = {"libc.so.6", "libvte-2.91.so.0.7000.6"}}, core::kVteTerminal},
      {{.image_path = "/opt/t/newterm", .libraries = {"libvte-2.91-gtk4.so.0"}}, core::kVteTerminal},
      {{.image_path = "/usr/bin/termit", .libraries = {"libvte.so.9"}}, std::nullopt},  // VTE's old library
      {{.image_path = "/usr/bin/mousepad"}, std::nullopt},
      {{.image_path = "/usr/bin/rofi", .libraries = {"libvte-2.91.so.0"}}, std::nullopt},  // a launcher
      // Run as root: known by the name it gives itself, or by the libraries its program needs.
      {{.arguments = {"lxterminal"}, .name = "lxterminal"}, kPastesPrimary},
      {{.arguments = {"termit"}, .libraries = {"libvte-2.91.so.0"}, .name = "termit"}, core::kVteTerminal},
      // Through a link: by the program the link stands for.
      {{.arguments = {"/usr/bin/python3", "/usr/bin/x-terminal-emulator"}, .name = "x-terminal-emul",
        .program_file = "/usr/bin/python3.11"},
       kPastesPrimary},
      {{.arguments = {"x-terminal-emulator"}, .name = "x-terminal-emul", .program_file = "/usr/bin/xterm"}, kXterm},
      // A name no table knows (a renamed copy, a link not found): by its class.
      {{.image_path = "/tmp/t/myterm"}, kXterm, "XTerm"},
      {{.arguments = {"x-terminal-emulator"}, .name = "x-terminal-emul"}, kXterm, "XTerm"},
      {{.image_path = "/tmp/t/myterm"}, std::nullopt, "Myterm"},
      // The class never overrides the name or the library.
      {{.image_path = "/opt/t/newterm", .libraries = {"libvte-2.91.so.0"}}, core::kVteTerminal, "XTerm"},
      {{.image_path = "/usr/bin/konsole"}, core::TerminalKind{Nothing, Clipboard, Clipboard}, "XTerm"},
      {{.image_path = "/usr/share/code/code"}, std::nullopt, "XTerm"},  // a code editor
      {{.image_path = "/usr/bin/mousepad"}, std::nullopt, "XTerm"},     // a watched source
  };
  for (const auto& c : cases) {
    const std::string program = c.process.image_path ? *c.process.image_path : c.process.arguments.front();
    const platform::sim::SimApp app_in_front = sim().launch(c.process, c.window_class);
    desktop::record_paste_target(app());
    ASSERT_TRUE(state().paste_target.copy()) << program;
    EXPECT_EQ(state().paste_target.copy()->terminal, c.terminal) << program << " " << c.window_class;
    const std::optional<desktop::ForegroundTarget> front = desktop::read_foreground_target(windows());
    ASSERT_TRUE(front) << program;
    EXPECT_EQ(front->terminal, c.terminal) << program << " " << c.window_class;
    EXPECT_EQ(front->pid, app_in_front.pid);
  }
}

// While the focus moves, the window manager may still name the window
// before (or none) as the foreground: the keys' receiver, and the target the
// popup records, is the window that has the keyboard focus.
TEST_F(PasteTarget, TheWindowInFrontIsTheOneTheKeysReach) {
  const platform::sim::SimApp xterm = sim().launch(platform::sim::SimProcess{.image_path = "/usr/bin/xterm"}, "XTerm");
  const platform::sim::SimApp editor = sim().launch(platform::sim::SimProcess{.image_path = "/usr/bin/mousepad"});
  for (const std::optional<WindowId> lagging : {std::optional<WindowId>(editor.window), std::optional<WindowId>()}) {
    windows().set_foreground(lagging);
    windows().set_key_focus(xterm.window);
    const std::optional<desktop::ForegroundTarget> front = desktop::read_foreground_target(windows());
    ASSERT_TRUE(front);
    EXPECT_EQ(front->id, "xterm");
    EXPECT_EQ(front->pid, xterm.pid);
    EXPECT_TRUE(front->terminal);
    desktop::record_paste_target(app());
    const std::optional<desktop::PasteTarget> recorded = state().paste_target.copy();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->window, xterm.window);
    EXPECT_TRUE(recorded->terminal);
  }
  // Once the window manager caught up, the keys follow the foreground.
  windows().set_foreground(editor.window);
  EXPECT_EQ(desktop::read_foreground_target(windows())->id, "mousepad");
}

TEST_F(PasteTarget, OwnWindowOrNothingInFrontLeavesNoTarget) {
  sim().launch("C:\\Apps\\editor.exe");
  desktop::record_paste_target(app());
  EXPECT_EQ(state().paste_target.copy()->id, "editor.exe");

  const WindowId own = windows().open_window({.pid = windows().own_pid(), .class_name = "KeloSettings"});
  windows().set_foreground(own);
  desktop::record_paste_target(app());
  EXPECT_EQ(*state().paste_target.lock(), std::nullopt);

  sim().launch("C:\\Apps\\editor.exe");
  desktop::record_paste_target(app());
  windows().set_foreground(std::nullopt);
  desktop::record_paste_target(app());
  EXPECT_EQ(*state().paste_target.lock(), std::nullopt);
  EXPECT_EQ(desktop::read_foreground_target(windows()), std::nullopt);
}

}  // namespace
}  // namespace kelo::test
