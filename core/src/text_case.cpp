// Full Unicode lower-casing through ICU, apart from the rest of the text
// module so that code using only UTF-8 walking does not need ICU.
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "kelo/core/text.hpp"

namespace kelo::core {

std::string to_lower_full(std::string_view text) {
  // ASCII lower-cases byte by byte; most names and applications are ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(text);
  }
  const std::string valid = to_valid_utf8(text);
  if (valid.size() > INT_MAX / 4) return ascii_lower(valid);  // beyond ICU's lengths; never a real name
  // UTF-8 -> UTF-16, lower-case with the root locale, back to UTF-8.
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(valid.size() + 1);
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return ascii_lower(valid);
  // Lower-casing grows a text at most threefold (U+0130 becomes two units).
  std::vector<UChar> lower(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                         wide_len, "", &status);
  if (U_FAILURE(status)) return ascii_lower(valid);
  std::string out(static_cast<std::size_t>(lower_len) * 3, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return ascii_lower(valid);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace kelo::core
