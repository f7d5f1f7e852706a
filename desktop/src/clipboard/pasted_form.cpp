/*
 * Reads one clipboard session into a PastedForm: the concealment marks, whether text is offered,
 * the text within a byte limit and any file list, which replaces the text. to_rate copies the
 * form's fields into core::CopyToRate.
 */
#include "clipboard/pasted_form.hpp"

namespace kelo::desktop {

core::CopyToRate PastedForm::to_rate() const {
  core::CopyToRate copy{.text_offered = text_offered, .text_too_long = text_too_long, .concealed = concealed};
  if (text) copy.text = *text;
  if (files) copy.files = *files;
  return copy;
}

PastedForm read_pasted_form(platform::ClipboardSession& session, std::size_t max_text_bytes) {
  using Format = platform::ClipFormat;
  PastedForm form;
  // Either mark conceals the copy.
  form.concealed = session.has(Format::ExcludeFromMonitor) || session.has(Format::ViewerIgnore);
  form.text_offered = session.has(Format::Text);
  form.text = session.text_within(max_text_bytes, form.text_too_long);
  form.files = session.files();
  // A nonempty list drops the text and its too-long flag, but text_offered stays.
  if (form.files && !form.files->empty()) {  // a file copy
    form.text.reset();
    form.text_too_long = false;
  }
  return form;
}

}  // namespace kelo::desktop
