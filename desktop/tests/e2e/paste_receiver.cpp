// A test-only X client that receives pastes: one window titled
// "kelo-paste-receiver" (also its WM_CLASS name and role) holding one text
// entry. Every line goes to stdout at once:
//   "focused"          the entry got the keyboard focus
//   "key: MODS+NAME"   a key press with Control held, e.g. "key: Control+v"
//   "received: TEXT"   the entry's text after every change
// SIGTERM or SIGINT closes it.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kName = "kelo-paste-receiver";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_changed(GtkEditable* editable, gpointer) {
  say(std::string("received: ") + gtk_entry_get_text(GTK_ENTRY(editable)));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  say("focused");
  return FALSE;
}

// Shows which modifiers a paste chord carried when it arrived.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  std::string line = "key: ";
  if (event->state & GDK_SHIFT_MASK) line += "Shift+";
  line += "Control+";
  const char* name = gdk_keyval_name(event->keyval);
  line += name ? name : "?";
  say(line);
  return FALSE;
}

gboolean on_stop_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname(kName);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kName);
  gtk_window_set_role(GTK_WINDOW(window), kName);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);

  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);
  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
