// The tray on a real session bus: with a StatusNotifierWatcher the menu is
// exported in order, clicks reach the handler, marks the program sets are
// no clicks, and visibility, texts, insertions and the picture file follow
// the calls; the item is a menu, also for hosts that click the icon itself;
// a watcher that starts later gets the item; without a host (no watcher, or
// one without a host registered) none shows the icon.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "gtk_shell.hpp"
#include "support/fake_tray_host.hpp"
#include "support/main_loop.hpp"

// Memory the font and JavaScript libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace kelo::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using test::FakeTrayHost;
using test::TrayEntry;
using test::TrayMenuClient;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = GtkShell::open();
    ASSERT_TRUE(opened) << opened.error();
    shell_ = opened->release();  // lives for the process, as in the program
  }

  // Runs `job` on a worker while the main loop serves the exported menu.
  template <class F>
  static auto on_worker(F job) {
    auto result = std::async(std::launch::async, std::move(job));
    while (result.wait_for(0s) != std::future_status::ready) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return result.get();
  }

  // Runs the main loop until `done` holds (at most 10 s).
  static void pump_until(const std::function<bool()>& done) { (void)kelo::test::run_loop_until(done, 10s); }

  // Keeps reading the menu until `done` holds for it (at most 10 s).
  static std::vector<TrayEntry> menu_when(TrayMenuClient& client,
                                          const std::function<bool(const std::vector<TrayEntry>&)>& done) {
    return on_worker([&] {
      std::vector<TrayEntry> seen;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (auto entries = client.entries()) {
          std::erase_if(*entries, [](const TrayEntry& e) { return !e.visible; });
          seen = std::move(*entries);
          if (done(seen)) break;
        }
        std::this_thread::sleep_for(20ms);
      }
      return seen;
    });
  }

  static std::vector<std::string> labels(const std::vector<TrayEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.separator ? "---" : e.label);
    return out;
  }

  MenuItem item(std::string id, MenuItemKind kind, std::string text, std::optional<std::string> accelerator = {}) {
    auto made = shell_->create_menu_item(
        {.id = std::move(id), .kind = kind, .text = std::move(text), .accelerator = std::move(accelerator)});
    EXPECT_TRUE(made);
    return made.value_or(MenuItem{});
  }

  static inline GtkShell* shell_ = nullptr;
};

TEST_F(Tray, MenuIsExportedInOrderAndClicksReachTheHandler) {
  FakeTrayHost host;
  ASSERT_TRUE(host.serving());
  const MenuItem open = item("open", MenuItemKind::Item, "Open history");
  const MenuItem pause = item("pause", MenuItemKind::Check, "Pause capturing");
  const MenuItem skip = item("skip_next", MenuItemKind::Check, "Ignore next copy");
  const MenuItem clear = item("clear_recent", MenuItemKind::Item, "Delete last 5 minutes");
  const MenuItem settings = item("settings", MenuItemKind::Item, "Settings \u2026", "CmdOrCtrl+,");
  const MenuItem quit = item("quit", MenuItemKind::Item, "Quit Kelo", "Ctrl+NoSuchKey");
  const MenuItem update = item("update", MenuItemKind::Item, "Install update 2.0 \u2026");
  const std::vector<MenuItem> menu{open,  pause, skip, item("", MenuItemKind::Separator, ""), clear,
                                   item("", MenuItemKind::Separator, ""), settings, quit};
  std::vector<std::string> clicked;
  const Bytes png = bytes_of("\x89PNG picture one");
  EXPECT_EQ(shell_->create_tray({.id = "main", .tooltip = "Kelo", .icon_png = png, .menu = menu,
                                 .on_menu = [&](std::string_view id) { clicked.emplace_back(id); }}),
            Result<bool>(true))
      << "a host shows it";
  EXPECT_FALSE(shell_->create_tray({.id = "main", .menu = {}})) << "one tray per process";

  auto registered = on_worker([&] { return host.wait_for_item(10s); });
  ASSERT_TRUE(registered);
  TrayMenuClient client(*registered);
  const std::vector<std::string> expected{"Open history", "Pause capturing", "Ignore next copy", "---",
                                          "Delete last 5 minutes", "---", "Settings \u2026", "Quit Kelo"};
  auto entries = menu_when(client, [&](const auto& e) { return labels(e) == expected; });
  ASSERT_EQ(labels(entries), expected);
  EXPECT_TRUE(entries[1].check && entries[2].check && !entries[0].check);
  EXPECT_FALSE(entries[1].checked || entries[2].checked);
  EXPECT_EQ(entries[6].shortcut, (std::vector<std::string>{"Control", "comma"})) << "shown, as given";
  EXPECT_TRUE(entries[7].shortcut.empty()) << "an accelerator that does not parse is dropped";
  EXPECT_EQ(shell_->menu_items().value_or(std::vector<MenuItem>{}), menu);
  EXPECT_EQ(on_worker([&] { return client.flag("ItemIsMenu"); }), true) << "hosts open the menu on a left click";
  EXPECT_EQ(on_worker([&] { return client.property("Title"); }), "Kelo");

  // The picture: written once, by path, private to the user.
  const auto icon = on_worker([&] { return client.property("IconName"); });
  ASSERT_TRUE(icon);
  const std::filesystem::path picture(*icon);
  EXPECT_EQ(picture.parent_path(), std::filesystem::path(g_get_user_runtime_dir()) / "kelo");
  std::ifstream file(picture, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), png);
  struct stat info {};
  ASSERT_EQ(::stat(picture.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(picture.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(shell_->set_tray_icon(png));
  EXPECT_EQ(on_worker([&] { return client.property("IconName"); }), icon) << "the same picture is not written again";

  // A click toggles the check item first; the handler reads the new state.
  ASSERT_TRUE(on_worker([&] { return client.click(entries[1].id); }));
  pump_until([&] { return !clicked.empty(); });
  EXPECT_EQ(clicked, std::vector<std::string>{"pause"});
  EXPECT_EQ(shell_->item_checked(pause), Result<bool>(true));

  // A mark the program sets is no click, but hosts see it.
  ASSERT_TRUE(shell_->set_item_checked(skip, true));
  entries = menu_when(client, [](const auto& e) { return e.size() > 2 && e[2].checked; });
  ASSERT_GT(entries.size(), 2u);
  EXPECT_TRUE(entries[2].checked);
  EXPECT_EQ(clicked.size(), 1u);
  EXPECT_FALSE(shell_->set_item_checked(open, true)) << "not a check item";

  ASSERT_TRUE(on_worker([&] { return client.click(entries[7].id); }));
  pump_until([&] { return clicked.size() >= 2; });
  EXPECT_EQ(clicked, (std::vector<std::string>{"pause", "quit"}));

  // Texts, insertion and removal.
  ASSERT_TRUE(shell_->set_item_text(open, "Verlauf \u00f6ffnen"));
  EXPECT_EQ(shell_->item_text(open), Result<std::string>("Verlauf \u00f6ffnen"));
  EXPECT_EQ(shell_->item_id(settings), Result<std::string>("settings"));
  ASSERT_TRUE(shell_->insert_menu_item(update, 0));
  EXPECT_FALSE(shell_->insert_menu_item(update, 0)) << "already in the menu";
  EXPECT_FALSE(shell_->insert_menu_item(item("x", MenuItemKind::Item, "x"), 99));
  entries = menu_when(client, [](const auto& e) { return e.size() == 9 && e[1].label == "Verlauf \u00f6ffnen"; });
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[0].label, "Install update 2.0 \u2026");
  ASSERT_TRUE(shell_->remove_menu_item(skip));
  EXPECT_FALSE(shell_->remove_menu_item(skip));
  ASSERT_TRUE(shell_->insert_menu_item(skip, 3));
  EXPECT_EQ(shell_->menu_items()->at(3), skip);
  EXPECT_EQ(shell_->item_checked(skip), Result<bool>(true)) << "an item keeps its mark out of the menu";

  // Hiding is the passive status; the icon stays.
  ASSERT_TRUE(shell_->set_tray_visible(false));
  EXPECT_EQ(on_worker([&] { return client.property("Status"); }), "Passive");
  ASSERT_TRUE(shell_->set_tray_visible(true));
  EXPECT_EQ(on_worker([&] { return client.property("Status"); }), "Active");

  // Another picture gets a file of its own.
  ASSERT_TRUE(shell_->set_tray_icon(bytes_of("\x89PNG picture two")));
  const auto second = on_worker([&] { return client.property("IconName"); });
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *icon);
}

// The menu of the tray above, when the item shows it.
GtkWidget* shown_menu() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* at = windows; at && !found; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) found = child;
  }
  g_list_free(windows);
  return found;
}

// After the tray above (its host is gone): a host that starts later, as
// after a login, gets the item and its menu.
TEST_F(Tray, AHostThatStartsLaterGetsTheItem) {
  FakeTrayHost late;
  ASSERT_TRUE(late.serving());
  auto registered = on_worker([&] { return late.wait_for_item(10s); });
  ASSERT_TRUE(registered) << "the item did not register with a watcher that started after it";
  TrayMenuClient client(*registered);
  auto entries = menu_when(client, [](const auto& e) { return !e.empty(); });
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].label, "Install update 2.0 \u2026");
}

// Hosts that call Activate (a left click) or ContextMenu on the icon get the
// item's own menu, at the point they give.
TEST_F(Tray, ClicksOnTheIconItselfOpenTheMenu) {
  FakeTrayHost host;
  auto registered = on_worker([&] { return host.wait_for_item(10s); });
  ASSERT_TRUE(registered);
  TrayMenuClient client(*registered);
  for (const char* method : {"Activate", "ContextMenu"}) {
    ASSERT_EQ(shown_menu(), nullptr);
    ASSERT_TRUE(on_worker([&] { return client.click_icon(method, 200, 150); })) << method;
    pump_until([] { return shown_menu() != nullptr; });
    GtkWidget* menu = shown_menu();
    ASSERT_NE(menu, nullptr) << method << " showed no menu";
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
    EXPECT_EQ(x, 200) << method;
    EXPECT_EQ(y, 150) << method;
    gtk_menu_popdown(GTK_MENU(menu));
    // Closed, and its grab gone as the server saw it: a menu grabbed again
    // sooner loses its new grab to the old one's end.
    GdkDisplay* display = gtk_widget_get_display(menu);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    pump_until([&] { return shown_menu() == nullptr && !gdk_display_device_is_grabbed(display, pointer); });
  }
}

TEST_F(Tray, WithoutAHostNoneShowsTheIcon) {
  GdkDisplay* display = gdk_display_get_default();
  auto refused = find_tray_host(display);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no StatusNotifierWatcher"), std::string::npos) << refused.error();

  FakeTrayHost watcher_without_host(false);
  ASSERT_TRUE(watcher_without_host.serving());
  refused = find_tray_host(display);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no host registered"), std::string::npos) << refused.error();
}

TEST(TrayPicture, GoesOnlyIntoAPrivateFolderOfOurs) {
  const auto base = std::filesystem::path(g_get_user_runtime_dir()) / "picture-test";
  std::filesystem::create_directories(base / "real");
  const Bytes png = bytes_of("picture");

  // An open folder of ours is closed first.
  std::filesystem::create_directory(base / "open");
  std::filesystem::permissions(base / "open", std::filesystem::perms::all);
  auto written = write_tray_picture(base / "open", png);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(std::filesystem::status(base / "open").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(write_tray_picture(base / "open", png), written) << "named by its content";

  // A link (someone else's folder, placed there before us) is refused.
  std::filesystem::create_directory_symlink(base / "real", base / "link");
  auto refused = write_tray_picture(base / "link", png);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not a folder of this user"), std::string::npos) << refused.error();
  EXPECT_TRUE(std::filesystem::is_empty(base / "real"));
  EXPECT_FALSE(write_tray_picture(base / "missing" / "deeper", png));
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
