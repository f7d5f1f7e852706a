/*
 * Shows a blocking GTK error dialog when the process has a GTK display, and does nothing
 * otherwise.
 */
#include "error_box.hpp"

#include <gtk/gtk.h>

#include <string>

namespace kelo::platform::linux_desktop {

void show_error_dialog(std::string_view caption, std::string_view message) {
  if (!gdk_display_get_default()) return;  // no GTK on a display in this process
  // The message goes through "%s", so a percent sign in it is not read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             std::string(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Runs a nested loop until the user closes the dialog.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace kelo::platform::linux_desktop
