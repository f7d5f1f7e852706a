#include "paste/paste_road.hpp"

#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "state/page_windows.hpp"

namespace kelo::desktop {

namespace {

std::string not_pasted_json(const std::optional<std::string>& app_name) {
  nlohmann::ordered_json out;
  out["reason"] = "elevated";
  out["app"] = app_name ? nlohmann::ordered_json(*app_name) : nullptr;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void perform_paste(App& app, PasteChord chord) {
  platform::Desktop& desktop = app.platform.desktop;
  std::optional<std::string> elevated_name;
  bool elevated = false;
  {
    auto target = app.state.paste_target.lock();
    if (*target && desktop.is_process_elevated((*target)->pid) &&
        !desktop.is_process_elevated(desktop.current_process_id())) {
      elevated = true;
      elevated_name = (*target)->name;
    }
  }
  if (elevated) {
    (void)app.platform.shell.emit_to(kPopupLabel, kNotPastedEvent, not_pasted_json(elevated_name));
    return;
  }
  hide_popup(app);
  std::optional<platform::WindowId> window;
  std::uint32_t pid = 0;
  if (auto target = app.state.paste_target.lock(); *target) {
    window = (*target)->window;
    pid = (*target)->pid;
  }
  std::thread([&app, window, pid, chord] { paste_into_target(app, window, pid, chord); }).detach();
}

void paste_into_target(App& app, std::optional<platform::WindowId> window, std::uint32_t pid, PasteChord chord) {
  if (window) {
    (void)app.platform.shell.post_to_main([&app, w = *window, pid] { focus_paste_target(app, w, pid); });
  }
  app.platform.clock.sleep_ms(kPasteDelayMs);
  send_paste_chord(app.platform.input, chord);
}

void focus_paste_target(App& app, platform::WindowId window, std::uint32_t pid) {
  platform::Desktop& desktop = app.platform.desktop;
  if (desktop.window_exists(window)) {
    (void)desktop.focus_window(window);
    return;
  }
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return;
  for (const platform::WindowId candidate : desktop.top_level_windows()) {
    if (desktop.is_visible(candidate) && desktop.window_process_id(candidate) == pid) {
      (void)desktop.focus_window(candidate);
      return;
    }
  }
}

}  // namespace kelo::desktop
