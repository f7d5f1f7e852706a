/*
 * Looks a page file up by path in the compiled-in table and brotli-decodes it in memory. The first
 * request decodes it, then it is kept per table slot under a static mutex, and later requests
 * share the same bytes. decode_brotli streams the output through a 16 KiB buffer and refuses any
 * stream that would grow past the limit.
 */
#include "app/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "assets.hpp"

namespace kelo::desktop {

std::optional<platform::Bytes> decode_brotli(std::span<const unsigned char> stream, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  platform::Bytes out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::uint8_t chunk[16 * 1024];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    const std::size_t produced = sizeof chunk - available_out;
    // Checked before appending, so the output never exceeds limit. With the default 16 MiB, a
    // stream that decodes to one byte more returns none.
    if (out.size() + produced > limit) return std::nullopt;
    out.insert(out.end(), chunk, chunk + produced);
    // Success with input bytes left over means trailing data after the stream, which is refused.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    // Needing more input with none left is a truncated stream.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

std::optional<platform::Asset> find_embedded_asset(std::string_view path) {
  const std::span table(assets::kAssets, assets::kAssetCount);
  const auto it = std::ranges::find(table, path, &assets::Asset::path);
  if (it == table.end()) return std::nullopt;
  // Each file is decoded once and then shared by every request for it, so
  // requests waiting to be read hold no copies of their own.
  static std::mutex mutex;
  static std::vector<platform::SharedBytes> decoded(table.size());
  std::lock_guard lock(mutex);
  // The cache slot is the asset's position in the table, sized to match it.
  platform::SharedBytes& content = decoded[static_cast<std::size_t>(it - table.begin())];
  if (!content) {
    auto bytes = decode_brotli({it->data, it->size});
    // A failed decode leaves the slot empty, so the next request tries again and also gets none.
    if (!bytes) return std::nullopt;
    content = platform::share_bytes(std::move(*bytes));
  }
  return platform::Asset{std::string(it->content_type), content};
}

}  // namespace kelo::desktop
