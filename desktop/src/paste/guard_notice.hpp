#pragma once
// The native notice of a held paste whose card cannot show: what was held,
// why, and which keys paste it anyway, as the guard page words it.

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

// The held line with every hidden or control character written as its code
// ("U+202E"), so a notice shows what the text holds, in its order.
std::string visible_line(std::string_view line);

// The guard page's title; the held line (left out when the held text holds a
// secret anywhere or the line looks like one, as desktops keep
// notifications), then the sentence.
platform::Notice guard_notice(const PendingGuard& guard, const NoticeTexts& texts);

}  // namespace kelo::desktop
