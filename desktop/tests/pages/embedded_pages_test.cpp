// The pages inside the executable: every page found and decoded, nothing
// outside the table, and damaged or oversized streams refused.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app/embedded_assets.hpp"

namespace kelo::desktop {
namespace {

// Each page is looked up by its exact absolute path, must carry an HTML type, and must decode into
// text containing a module script.
TEST(EmbeddedPages, PagesDecodeWithTheirTypesAndNothingElseIsFound) {
  for (std::string_view page : {"/index.html", "/settings.html", "/guard.html", "/viewer.html"}) {
    auto asset = find_embedded_asset(page);
    ASSERT_TRUE(asset.has_value()) << page;
    EXPECT_TRUE(asset->mime_type.starts_with("text/html")) << asset->mime_type;
    const std::string text(asset->content->begin(), asset->content->end());
    EXPECT_NE(text.find("<script type=\"module\""), std::string::npos) << page;
    // Decoded once: every later request shares the same bytes.
    EXPECT_EQ(find_embedded_asset(page)->content, asset->content);
  }
  // Matching is exact, with no normalisation. A relative path, the bare root, a traversal, a case
  // change, a query or an empty string finds nothing.
  for (std::string_view other : {"index.html", "/", "/../index.html", "/INDEX.HTML", "/index.html?x=1", ""}) {
    EXPECT_FALSE(find_embedded_asset(other).has_value()) << other;
  }
}

TEST(EmbeddedPages, DamagedTruncatedAndOversizedStreamsAreRefused) {
  // One repeated letter compresses far smaller than it expands, so only the size limit bounds the
  // decoded output.
  const std::string text(100'000, 'k');
  std::vector<unsigned char> stream(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, stream.data()));
  stream.resize(size);

  auto whole = decode_brotli(stream);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), text.size());
  // The second argument is a maximum decoded size: one byte under the true size is refused, the
  // exact size is accepted.
  EXPECT_FALSE(decode_brotli(stream, text.size() - 1).has_value());
  EXPECT_TRUE(decode_brotli(stream, text.size()).has_value());
  // A stream cut short by one byte, or followed by an extra byte, fails, so the input must end
  // exactly where the stream does.
  EXPECT_FALSE(decode_brotli(std::span(stream).first(stream.size() - 1)).has_value());
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(decode_brotli(trailing).has_value());
  const std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(decode_brotli(garbage).has_value());
}

}  // namespace
}  // namespace kelo::desktop
