// Picture viewer commands.
#include "state/app.hpp"
#include "commands/command_access.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "paste/viewer.hpp"

namespace kelo::desktop::commands {

void open_image(CommandCall& call) {
  // A failed open rejects the call with the error's text and returns early, so the call is never
  // also resolved.
  if (auto opened = desktop::open_image(call.app, call.integer("id")); !opened) return call.reject_text(opened.error());
  call.resolve_null();
}

void show_viewer(CommandCall& call) {
  if (auto shown = run_show_viewer(call.app, call.integer("id")); !shown) return call.reject_text(shown.error());
  call.resolve_null();
}

void hide_viewer(CommandCall& call) {
  // The popup is told that the viewer closed. A failed emit is ignored, and the call still
  // resolves to null.
  hide_viewer_window(call.app);
  (void)call.app.platform.shell.emit_to(kPopupLabel, kViewerClosedEvent, "null");
  call.resolve_null();
}

void viewer_picture(CommandCall& call) {
  const std::optional<ViewerPicture> picture = current_viewer_picture(call.app);
  // When there is no current picture, the call resolves to the JSON literal null.
  call.resolve(picture ? viewer_picture_json(*picture) : "null");
}

}  // namespace kelo::desktop::commands
