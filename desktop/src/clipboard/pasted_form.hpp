#pragma once
// What a paste of a clipboard (or of the primary selection) brings, read in
// one session: its text, or its file list and whether its owner offers a
// text beside it, and the marks that keep it from monitors. The watcher
// records a copy from it and the paste guard rates what a key would paste,
// both with `core::assess_copy`.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kelo/core/paste_risk.hpp"
#include "kelo/platform/clipboard.hpp"

namespace kelo::desktop {

struct PastedForm {
  // None without a text, for one longer than was read, and beside a file
  // list that names a local file (the copy is then the list).
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> files;  // as offered; empty when it names no local file
  bool text_offered = false;  // the owner offers a text: what a terminal pastes
  bool text_too_long = false;
  bool concealed = false;  // the owner asked monitors to ignore it

  // For `core::assess_copy`; a view into this form.
  core::CopyToRate to_rate() const;
  bool operator==(const PastedForm&) const = default;
};

// Reads the text no further than `max_text_bytes` (`text_too_long` beyond).
PastedForm read_pasted_form(platform::ClipboardSession& session, std::size_t max_text_bytes);

}  // namespace kelo::desktop
