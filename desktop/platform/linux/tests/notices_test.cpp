// The GTK shell's native notices under Xvfb on a private session bus: a
// notification to the desktop's service (its body escaped only where the
// service reads markup), replaced by tag and taken away; where no service
// answers, a message window that never takes the focus stands in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk_shell.hpp"
#include "support/fake_notifications.hpp"
#include "support/main_loop.hpp"
#include "support/stalled_window_manager.hpp"

// Memory the font and JavaScript libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace kelo::platform::linux_desktop {
namespace {

using test::FakeNotifications;
using test::ReceivedNotification;

class Notices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (shell_) return;  // one for the process, as in the program
    auto opened = GtkShell::open();
    ASSERT_TRUE(opened) << opened.error();
    shell_ = opened->release();
    shell_->set_app_info("Kelo", "1.3.2");
  }

  static bool pump(const std::function<bool()>& done) { return test::run_loop_until(done); }

  // Shows the notice; whether it was shown, once the shell said.
  static std::optional<bool> show(const Notice& notice) {
    auto shown = std::make_shared<std::optional<bool>>();
    shell_->show_notice(notice, [shown](bool ok) { *shown = ok; });
    pump([&] { return shown->has_value(); });
    return *shown;
  }

  struct MessageWindow {
    GtkWindow* window = nullptr;
    std::vector<std::string> texts;  // its labels, in order
  };
  static void collect_labels(GtkWidget* widget, std::vector<std::string>& texts) {
    if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* child = children; child; child = child->next) collect_labels(GTK_WIDGET(child->data), texts);
      g_list_free(children);
    }
  }
  // The message windows that show now.
  static std::vector<MessageWindow> message_windows() {
    std::vector<MessageWindow> out;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      GtkWindow* window = GTK_WINDOW(item->data);
      if (g_strcmp0(gtk_window_get_role(window), "notice") != 0 || !gtk_widget_get_visible(GTK_WIDGET(window))) {
        continue;
      }
      MessageWindow found{window, {}};
      collect_labels(GTK_WIDGET(window), found.texts);
      out.push_back(std::move(found));
    }
    g_list_free(windows);
    return out;
  }

  static inline GtkShell* shell_ = nullptr;
};

TEST_F(Notices, NotificationsAreEscapedOnlyForAServiceThatReadsMarkupReplacedAndWithdrawn) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;  // as the service got it
  };
  const Case cases[] = {
      {{"body", "body-markup", "actions"}, "curl x &lt;y&gt; &amp;&amp; sh\nPress Ctrl+V again."},
      {{"body"}, "curl x <y> && sh\nPress Ctrl+V again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeNotifications service(c.capabilities);
    ASSERT_TRUE(service.serving());
    EXPECT_EQ(show({"guard", "Kelo held back the paste", "curl x <y> && sh\nPress Ctrl+V again."}), true);
    ASSERT_EQ(service.notified().size(), 1u);
    const ReceivedNotification first = service.notified()[0];
    EXPECT_EQ(first.app_name, "Kelo");
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, "Kelo held back the paste");
    EXPECT_EQ(first.body, c.body);
    // The same tag replaces it; another tag is a notice of its own.
    EXPECT_EQ(show({"guard", "Kelo held back the paste", "ls"}), true);
    EXPECT_EQ(show({"pages", "Kelo\u2019s windows stopped", "Back within a minute."}), true);
    ASSERT_EQ(service.notified().size(), 3u);
    EXPECT_EQ(service.notified()[1].replaces, first.id);
    EXPECT_EQ(service.notified()[2].replaces, 0u);
    shell_->withdraw_notice("guard");
    shell_->withdraw_notice("guard");  // gone already: nothing
    ASSERT_TRUE(pump([&] { return !service.closed().empty(); }));
    shell_->withdraw_notice("pages");
    ASSERT_TRUE(pump([&] { return service.closed().size() == 2; }));
    EXPECT_EQ(service.closed(), (std::vector<std::uint32_t>{first.id, service.notified()[2].id}));
    EXPECT_TRUE(message_windows().empty());
  }
}

// No service, or one that does not answer: a message window shows the notice
// in plain text with a button that closes it, never takes the focus, is
// replaced by tag and taken away.
TEST_F(Notices, WithoutAnAnsweringServiceAMessageWindowStandsIn) {
  for (const bool silent_service : {false, true}) {
    SCOPED_TRACE(silent_service ? "a silent service" : "no service");
    std::unique_ptr<FakeNotifications> service;
    if (silent_service) service = std::make_unique<FakeNotifications>(std::vector<std::string>{"body"}, true);
    EXPECT_EQ(show({"guard", "Kelo held back the paste", "rm -rf <b>~</b>"}), true);
    auto shown = message_windows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].texts, (std::vector<std::string>{"Kelo held back the paste", "rm -rf <b>~</b>", "Close"}));
    EXPECT_FALSE(gtk_window_get_accept_focus(shown[0].window));
    EXPECT_FALSE(gtk_window_get_focus_on_map(shown[0].window));
    EXPECT_EQ(show({"guard", "Kelo held back the paste", "ls"}), true);
    shown = message_windows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].texts[1], "ls");
    shell_->withdraw_notice("guard");
    EXPECT_TRUE(message_windows().empty());
  }
}

// The message window has shown the notice only once it is on the screen:
// while the window manager holds it back (stalled, or slow under load), the
// user has not been told.
TEST_F(Notices, AMessageWindowHasShownOnlyOnceTheWindowManagerMappedIt) {
  test::StalledWindowManager manager;
  ASSERT_TRUE(manager.open());
  auto shown = std::make_shared<std::optional<bool>>();
  shell_->show_notice({"guard", "Kelo held back the paste", "ls"}, [shown](bool ok) { *shown = ok; });
  std::optional<Window> asked;
  ASSERT_TRUE(pump([&] { return (asked = manager.map_request()).has_value(); })) << "no map request";
  pump([] { return !g_main_context_pending(nullptr); });
  EXPECT_FALSE(shown->has_value()) << "shown while the window manager held the window back";
  manager.map(*asked);
  ASSERT_TRUE(pump([&] { return shown->has_value(); }));
  EXPECT_EQ(*shown, true);
  shell_->withdraw_notice("guard");
}

// Taken away before the service answered: it never shows, and hears nothing.
TEST_F(Notices, ANoticeWithdrawnBeforeItShowedNeverShows) {
  FakeNotifications service({"body"});
  ASSERT_TRUE(service.serving());
  auto first = std::make_shared<std::optional<bool>>();
  shell_->show_notice({"guard", "Kelo held back the paste", "ls"}, [first](bool ok) { *first = ok; });
  shell_->withdraw_notice("guard");
  // Answered after the first one's questions.
  EXPECT_EQ(show({"pages", "Kelo\u2019s windows stopped", "Back within a minute."}), true);
  EXPECT_FALSE(first->has_value());
  ASSERT_EQ(service.notified().size(), 1u);
  EXPECT_EQ(service.notified()[0].body, "Back within a minute.");
  EXPECT_TRUE(message_windows().empty());
  shell_->withdraw_notice("pages");
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
