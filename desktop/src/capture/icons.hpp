#pragma once
// Extracting an application's icon once, sealing it into the "icons" folder
// and putting it into the in-memory icon cache.

#include "state/app_state.hpp"
#include "clipboard/source_app.hpp"
#include "kelo/platform/system.hpp"

namespace kelo::desktop {

// Nothing happens when the icon file exists already, the application has no
// id or path, or the executable gives no usable icon. A save failure is
// logged; the icon is then still cached and served until the process ends.
// Takes only the icon_cache lock, and only for the insert.
void ensure_app_icon(AppState& state, platform::System& system, const SourceApp& app);

}  // namespace kelo::desktop
