// Picture conversion commands: PNG decoding, thumbnails, clipboard bitmaps.
#include <fstream>
#include <iostream>
#include <iterator>

#include "clipboard/dib.hpp"
#include "clipboard/png_codec.hpp"
#include "probe.hpp"

namespace kelo::probe {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; an empty file gives an empty vector. A path that cannot be opened
// ends the run.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file is truncated first. A write failure is only detected at the flush.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("cannot write " + path);
}

int picture(const Args& args) {
  const auto& p = args.positional();
  // The subcommand is chosen by word and count: "decode IN" has two words and "thumb IN OUT" has
  // three. Any other shape falls through to the usage message.
  if (p.size() == 2 && p[0] == "decode") {
    auto decoded = desktop::decode_png_rgba(read_file(p[1]));
    if (!decoded) fail("not a readable PNG: " + p[1]);
    // Prints the width, then the height; for example, "640 480".
    std::cout << decoded->width << ' ' << decoded->height << '\n';
    return 0;
  }
  if (p.size() == 3 && p[0] == "thumb") {
    auto thumbnail = desktop::make_thumbnail(read_file(p[1]));
    if (!thumbnail) fail("no thumbnail can be made of " + p[1]);
    write_file(p[2], *thumbnail);
    return 0;
  }
  fail("usage: picture decode IN.png | picture thumb IN.png OUT.png");
}

int dib(const Args& args) {
  const auto& p = args.positional();
  if (p.size() != 2) fail("usage: dib IN OUT.png");
  // The bitmap becomes width, height and RGBA pixels, which are then encoded as PNG. Rejection of
  // the bitmap and failure to encode are reported separately.
  auto pixels = desktop::convert_dib(read_file(p[0]));
  if (!pixels) fail("the bitmap is not an accepted form");
  auto png = desktop::encode_png_rgba(pixels->width, pixels->height, pixels->rgba);
  if (!png) fail("the bitmap cannot be encoded");
  write_file(p[1], *png);
  return 0;
}

const Registration kPicture({"picture", "decode IN.png | thumb IN.png OUT.png", {}, picture});
const Registration kDib({"dib", "IN OUT.png  (IN: bitmap header and pixels as the clipboard carries them)", {}, dib});

}  // namespace
}  // namespace kelo::probe
