#pragma once
// The native notice of a held paste whose card cannot show: why the keys
// were held and which keys paste anyway, as the guard page words it.

#include <string>
#include <string_view>

#include "kelo/platform/shell.hpp"
#include "state/notice_texts.hpp"
#include "state/pending_guard.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kGuardNoticeTag = "guard";

// The guard page's warning sentence: the reason, where the text would run,
// hidden characters, and the keys that paste it anyway.
std::string guard_sentence(const PendingGuard& guard, const NoticeTexts& texts);

// The guard page's title and its sentence; no text of the clipboard or the
// selection, which the card alone shows.
platform::Notice guard_notice(const PendingGuard& guard, const NoticeTexts& texts);

}  // namespace kelo::desktop
