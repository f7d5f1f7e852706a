/*
 * Builds and parses the clipboard's file-list block. build_dropfiles writes five little-endian
 * 32-bit header fields, then each path as 0-ended UTF-16LE, then one more 0 character.
 * read_dropfiles takes the name offset and the wide flag back from the header, turns the names
 * into UTF-8 and splits them at each 0.
 */
#include "clipboard/file_list.hpp"

#include <string_view>

#include "clipboard/utf16.hpp"
#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Low byte first: the header size 20 (0x14) is written as 14 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t u32_le_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> build_dropfiles(const std::vector<std::string>& paths) {
  std::vector<std::uint8_t> block;
  // Names start right after the 20-byte header, so the offset field is 20.
  put_u32(block, static_cast<std::uint32_t>(kDropFilesHeaderBytes));  // pFiles
  put_u32(block, 0);                                                  // pt.x
  put_u32(block, 0);                                                  // pt.y
  put_u32(block, 0);                                                  // fNC
  // The fifth field sits at offset 16, where read_dropfiles tests it for wide names.
  put_u32(block, 1);                                                  // fWide
  for (const std::string& path : paths) {
    const std::vector<std::uint8_t> name = utf16le_bytes(to_wide_nul(path));
    block.insert(block.end(), name.begin(), name.end());
  }
  // These two zero bytes are the one UTF-16 0 character that ends the list. With no paths the
  // block is the header plus this terminator, 22 bytes.
  block.push_back(0);
  block.push_back(0);
  return block;
}

std::vector<std::string> read_dropfiles(std::span<const std::uint8_t> block) {
  if (block.size() < kDropFilesHeaderBytes) return {};
  const std::uint32_t names_at = u32_le_at(block, 0);
  // A name offset inside the header would read header fields as names.
  if (names_at < kDropFilesHeaderBytes || names_at > block.size()) return {};
  const bool wide = u32_le_at(block, 16) != 0;
  const auto names = block.subspan(names_at);
  // Narrow names are taken as raw bytes and passed through core::to_valid_utf8.
  const std::string text = wide ? utf16le_to_utf8(names, false) : core::to_valid_utf8({reinterpret_cast<const char*>(names.data()), names.size()});

  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    // Text "a\0b\0\0" gives "a" and "b", then stops at the empty piece. A block starting with "\0"
    // gives no paths.
    if (stop == start) break;  // the first empty piece ends the list
    paths.emplace_back(text, start, stop - start);
    // A last name that has no closing 0 still counts.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

}  // namespace kelo::desktop
