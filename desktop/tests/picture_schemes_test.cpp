// The "clipimage" and "appicon" address schemes, served from real sealed
// files through the shared state.
#include "capture/picture_schemes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "app_fixture.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"

using namespace kelo::desktop;
using kelo::core::Bytes;
using kelo::core::Clip;
using kelo::core::Hash32;
using kelo::platform::SchemeRequest;
using kelo::platform::SchemeResponse;
namespace fs = std::filesystem;

namespace {

// Encodes a uniform RGBA image of one shade. A failed encoding fails the current test and yields
// empty bytes instead of throwing.
Bytes solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, shade);
  auto png = encode_png_rgba(width, height, rgba);
  EXPECT_TRUE(png);
  return png.value_or(Bytes{});
}

// Joins texts (g++ 12 warns falsely about `"literal" + std::string`).
template <class... Parts>
std::string join(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

SchemeRequest request(std::string path, std::optional<std::string> query = std::nullopt) {
  return SchemeRequest{std::move(path), std::move(query)};
}

void expect_png(const SchemeResponse& response, const Bytes& body) {
  // A served picture is status 200, carries exactly these two headers in this order, and has the
  // given body. "no-store" tells the client not to keep the response.
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{{"cache-control", "no-store"},
                                                                                {"content-type", "image/png"}}));
  ASSERT_TRUE(response.body);
  EXPECT_EQ(*response.body, body);
}

void expect_404(const SchemeResponse& response) {
  // A refusal carries no headers and either no body or an empty one.
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.headers.empty());
  EXPECT_TRUE(!response.body || response.body->empty());
}

}  // namespace

TEST(PictureAddresses, ClipIdsParseInFull) {
  // The whole path must be leading slashes, an optional sign and decimal digits that fit int64.
  // Example: 9223372036854775807 parses, but one more overflows and is refused. Trailing text,
  // percent-encoded digits, spaces, a doubled sign or a ".." segment all give nullopt.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"/12", 12},
      {"///12", 12},
      {"/+12", 12},
      {"/-3", -3},
      {"12", 12},
      {"/9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"/-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"/9223372036854775808", std::nullopt},
      {"/12a", std::nullopt},
      {"/12/", std::nullopt},
      {"/ 12", std::nullopt},
      {"/+-1", std::nullopt},
      {"/+", std::nullopt},
      {"/", std::nullopt},
      {"/%31%32", std::nullopt},
      {"/../12", std::nullopt},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(parse_clip_image_id(path), id) << path;
}

TEST(PictureAddresses, QueryMatchesTheKeyByteForByte) {
  Hash32 hash{};
  hash.fill(0xAB);
  // The short id of a hash filled with 0xAB is sixteen lower-case hex digits.
  const std::string key = "key=abababababababab";
  // The query must be exactly "key=" plus that id, optionally followed by exactly "&thumb=1".
  // Upper case, extra or reordered parameters, other thumb values, an encoded ampersand, a
  // truncated key, or an empty or absent query all give nullopt.
  const std::pair<std::optional<std::string>, std::optional<PictureVariant>> cases[] = {
      {key, PictureVariant::Picture},
      {key + "&thumb=1", PictureVariant::Thumbnail},
      {"key=ABABABABABABABAB", std::nullopt},
      {key + "&thumb=1&x=1", std::nullopt},
      {key + "&thumb=2", std::nullopt},
      {"thumb=1&" + key, std::nullopt},
      {"key=abababababababab%26thumb=1", std::nullopt},
      {"key=abababababababa", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [query, variant] : cases) EXPECT_EQ(picture_variant_of(query, hash), variant) << query.value_or("(none)");
}

TEST(PictureAddresses, AppIdsAreDecodedAndNeverPaths) {
  // The id is percent-decoded once after the leading slashes. Malformed escapes stay as text, and
  // an invalid UTF-8 byte becomes U+FFFD. Results that are empty or only dots, or that contain a
  // slash, backslash or NUL, are refused, whether written plainly or encoded.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/notepad.exe", "notepad.exe"},
      {"//notepad%2Eexe", "notepad.exe"},
      {"/notepad%2eexe", "notepad.exe"},
      {"/a%zz%4", "a%zz%4"},
      {"/%ff.exe", "\uFFFD.exe"},
      {"/com.kelo.app", "com.kelo.app"},
      {"/..", std::nullopt},
      {"/%2E%2e", std::nullopt},
      {"/.", std::nullopt},
      {"/", std::nullopt},
      {"/..%2Fkelo.db", std::nullopt},
      {"/%2Fetc%2Fpasswd", std::nullopt},
      {"//etc/passwd", std::nullopt},
      {"/..%5Cx.exe", std::nullopt},
      {"/a%00.exe", std::nullopt},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(parse_app_icon_id(path), id) << path;
}

TEST(IconMisses, AreBoundedDroppingOutdatedThenOldest) {
  IconCache cache;
  cache["kept.exe"] = Bytes{1, 2, 3};
  // Miss times run 1000, 1001, …, so "app0" is the oldest. The stored icon "kept.exe" adds one
  // entry beyond the misses.
  for (std::size_t i = 0; i < kMaxIconMisses; ++i) remember_icon_miss(cache, join("app", std::to_string(i)), 1000 + i);
  EXPECT_EQ(cache.size(), kMaxIconMisses + 1);

  // Full: the oldest miss makes room; icons are never dropped.
  remember_icon_miss(cache, "new.exe", 5000);
  EXPECT_EQ(cache.size(), kMaxIconMisses + 1);
  EXPECT_FALSE(cache.contains("app0"));
  EXPECT_TRUE(cache.contains("app1"));
  EXPECT_TRUE(cache.contains("kept.exe"));

  // Once misses are outdated, all of them make room at once.
  remember_icon_miss(cache, "later.exe", 1000 + kMaxIconMisses + kIconMissLifetimeMs);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cache.contains("kept.exe"));
  EXPECT_TRUE(cache.contains("new.exe"));
  EXPECT_TRUE(cache.contains("later.exe"));

  // A repeated miss renews its time without making room.
  remember_icon_miss(cache, "later.exe", 999'999);
  EXPECT_EQ(std::get<IconMiss>(cache.at("later.exe")).at_ms, 999'999);
}

class ClipImageScheme : public kelo::test::AppFixture {
 protected:
  // Seals one 200×100 picture under its keyed-hash name. It adds a history clip pointing at that
  // picture and builds the path and key query that address it.
  void SetUp() override {
    png_ = solid_png(200, 100, 0x40);
    // keyed_hash uses the vault, so the file name depends on the key as well as the bytes.
    hash_ = kelo::core::keyed_hash(state().vault, png_);
    ASSERT_TRUE(write_sealed_file(state().images_dir(), picture_file_name(hash_), state().vault,
                                  kelo::core::FieldKind::Picture, png_));
    Clip clip = kelo::test::text_clip("", clock().now_ms());
    // The image info records the hash, the width and height, and the PNG's byte length.
    clip.image = kelo::core::ImageInfo{hash_, 200, 100, static_cast<std::uint32_t>(png_.size())};
    id_ = kelo::test::add_stored(*state().history.lock(), clip);
    path_ = join("/", std::to_string(id_));
    key_ = "key=" + kelo::core::short_hash_id(hash_);
  }

  SchemeResponse get(const std::string& path, std::optional<std::string> query) {
    // Every request goes through the shared state and the fixture clock, so expiry is judged
    // against fixture time.
    return serve_clip_image(state(), clock(), request(path, std::move(query)));
  }

  Bytes png_;
  Hash32 hash_{};
  std::int64_t id_ = 0;
  std::string path_;
  std::string key_;
};

TEST_F(ClipImageScheme, ServesPictureAndThumbnailForTheRightKeyOnly) {
  expect_png(get(path_, key_), png_);
  // Extra slashes and a plus sign still name the same clip, as parse_clip_image_id allows.
  expect_png(get(join("//+", std::to_string(id_)), key_), png_);
  // The expected thumbnail comes from the same make_thumbnail, so the bytes must match exactly.
  const Bytes thumbnail = make_thumbnail(png_).value();
  expect_png(get(path_, key_ + "&thumb=1"), thumbnail);

  std::string upper = key_;
  // begin() + 4 skips "key=" and upper-cases only the hex. The byte-for-byte key match then
  // refuses it.
  std::transform(upper.begin() + 4, upper.end(), upper.begin() + 4, ::toupper);
  expect_404(get(path_, upper));
  expect_404(get(path_, key_ + "&x=1"));
  expect_404(get(path_, std::nullopt));
  expect_404(get(path_ + "x", key_));
  // The next id has no clip, so the right key alone is not enough.
  expect_404(get(join("/", std::to_string(id_ + 1)), key_));
  expect_404(get("/../kelo.db", key_));
}

TEST_F(ClipImageScheme, ExpiredClipsAreGoneUnlessPinnedOrCollected) {
  const std::int64_t now = clock().now_ms();
  const auto set = [&](std::optional<std::int64_t> expires_at, bool pinned) {
    // The lock lives only inside the lambda, so it is released before the next request runs.
    auto history = state().history.lock();
    Clip* clip = history->find_clip(id_);
    clip->expires_at = expires_at;
    clip->pinned = pinned;
  };
  set(now, false);
  expect_404(get(path_, key_));
  set(now + 1, false);
  expect_png(get(path_, key_), png_);
  set(now - 5000, true);
  expect_png(get(path_, key_), png_);
}

TEST_F(ClipImageScheme, MissingThumbnailIsMadeStoredAndThenRead) {
  const fs::path thumb = state().images_dir() / thumbnail_file_name(hash_);
  ASSERT_FALSE(fs::exists(thumb));
  // The first thumbnail request makes the thumbnail from the picture and stores it sealed beside
  // it.
  const Bytes made = *get(path_, key_ + "&thumb=1").body;
  ASSERT_FALSE(made.empty());
  ASSERT_TRUE(regular_file_exists(thumb));

  // The stored thumbnail serves even after its picture is gone.
  fs::remove(state().images_dir() / picture_file_name(hash_));
  expect_png(get(path_, key_ + "&thumb=1"), made);
  expect_404(get(path_, key_));
  // Writing the thumbnail leaves no ".partial" temporary file behind.
  for (const auto& entry : fs::directory_iterator(state().images_dir())) {
    EXPECT_FALSE(entry.path().extension() == ".partial") << entry.path();
  }
}

TEST_F(ClipImageScheme, ThumbnailIsServedWhenItCannotBeStored) {
  // A folder where the thumbnail belongs: it can be neither read nor replaced.
  fs::create_directories(state().images_dir() / thumbnail_file_name(hash_));
  const Bytes thumbnail = make_thumbnail(png_).value();
  // Each request still answers with a freshly made thumbnail.
  expect_png(get(path_, key_ + "&thumb=1"), thumbnail);
  expect_png(get(path_, key_ + "&thumb=1"), thumbnail);
}

TEST_F(ClipImageScheme, ManyRequestsForOneLargePictureShareOneOpenedCopy) {
  // 64 requests at once, whose answers are all still waiting to be read.
  const Bytes large(8 << 20, 0x5C);
  ASSERT_TRUE(write_sealed_file(state().images_dir(), picture_file_name(hash_), state().vault,
                                kelo::core::FieldKind::Picture, large));
  std::vector<SchemeResponse> answers(64);
  std::atomic<std::size_t> peak{0};
  std::vector<std::thread> requests;
  for (SchemeResponse& answer : answers) {
    requests.emplace_back([&] {
      answer = get(path_, key_);
      // Each thread raises peak to the cache's live bytes with a compare-exchange loop. A failed
      // exchange reloads seen, and the loop ends once peak is at least live.
      std::size_t live = state().picture_cache.live_bytes(), seen = peak.load();
      while (live > seen && !peak.compare_exchange_weak(seen, live)) {
      }
    });
  }
  for (std::thread& request : requests) request.join();
  for (const SchemeResponse& answer : answers) {
    ASSERT_EQ(answer.status, 200);
    // The bodies are compared as handles, so equality means every answer shares one buffer.
    EXPECT_EQ(answer.body, answers.front().body) << "an answer holds a copy of its own";
  }
  EXPECT_EQ(*answers.front().body, large);
  // At most one picture's bytes were ever live, though 64 answers were held at once.
  EXPECT_EQ(peak.load(), large.size());
  answers.clear();
  // With all answers dropped, the cache's own copy stays live until clear().
  EXPECT_EQ(state().picture_cache.live_bytes(), large.size()) << "only the cached copy is left";
  state().picture_cache.clear();
  EXPECT_EQ(state().picture_cache.live_bytes(), 0u);
}

TEST_F(ClipImageScheme, DamagedOrForeignPictureIsNotFound) {
  // Bytes that are not a sealed file fail to open, so the picture and the thumbnail that would be
  // made from it are both 404.
  kelo::test::write_file(state().images_dir() / picture_file_name(hash_), "not sealed");
  expect_404(get(path_, key_));
  expect_404(get(path_, key_ + "&thumb=1"));
}

class AppIconScheme : public kelo::test::AppFixture {
 protected:
  SchemeResponse get(const std::string& path) { return serve_app_icon(state(), clock(), own_, request(path)); }
  bool cached(const std::string& app_id) { return state().icon_cache.lock()->contains(app_id); }

  // The app's own id with a default 2×1 RGBA picture. serve_app_icon receives it on each call, so
  // tests can reassign it.
  OwnAppIcon own_{"com.kelo.desktop", PixelPicture{2, 1, {255, 0, 0, 255, 0, 255, 0, 128}}};
  Bytes icon_ = solid_png(64, 64, 0x80);
};

TEST_F(AppIconScheme, StoredIconIsServedAndCachedUnderEverySpelling) {
  ASSERT_TRUE(save_app_icon(state().icons_dir(), state().vault, "notepad.exe", icon_));
  expect_png(get("/notepad.exe"), icon_);
  EXPECT_TRUE(cached("notepad.exe"));

  // Served from memory from now on, also written with %2E.
  fs::remove_all(state().icons_dir());
  expect_png(get("/notepad%2Eexe"), icon_);
}

TEST_F(AppIconScheme, MissIsRememberedForAMinute) {
  expect_404(get("/paint.exe"));
  // An icon saved meanwhile is not looked for until the miss is a minute old.
  ASSERT_TRUE(save_app_icon(state().icons_dir(), state().vault, "paint.exe", icon_));
  // One millisecond short of the lifetime, the remembered miss still answers 404 without looking
  // at the saved file.
  clock().advance(kIconMissLifetimeMs - 1);
  expect_404(get("/paint.exe"));
  // At exactly kIconMissLifetimeMs the miss is outdated and the saved icon is read.
  clock().advance(1);
  expect_png(get("/paint.exe"), icon_);
}

TEST_F(AppIconScheme, OwnIdentifierFallsBackToTheDefaultIcon) {
  // The default icon is encoded to PNG from its raw RGBA when requested.
  const Bytes own_png = encode_png_rgba(2, 1, own_.icon->rgba).value();
  expect_png(get("/com.kelo.desktop"), own_png);

  // A stored icon wins; without a default icon the own id is a miss like any.
  ASSERT_TRUE(save_app_icon(state().icons_dir(), state().vault, "com.kelo.other", icon_));
  own_ = {"com.kelo.other", std::nullopt};
  expect_png(get("/com.kelo.other"), icon_);
  own_ = {"com.kelo.none", std::nullopt};
  expect_404(get("/com.kelo.none"));
}

TEST_F(AppIconScheme, RequestTextNeverNamesAFile) {
  // Files a page might try to reach: the icon folder's neighbours and a
  // plainly named file inside it.
  kelo::test::write_file(temp_ / "secret.png", "x");
  fs::create_directories(state().icons_dir());
  // "evil.png" is a plain file with that exact name inside the icons folder. The request for it is
  // still 404, since saved icons live under keyed names from icon_file_name.
  fs::copy_file(state().icons_dir().parent_path() / "secret.png", state().icons_dir() / "evil.png");
  for (const std::string& path : std::vector<std::string>{"/..%2Fsecret.png", "/%2E%2E", "/..", "/%2Fetc%2Fpasswd", "//etc/passwd",
                                 "/evil.png", "/evil", join("/", (temp_ / "secret.png").string())}) {
    expect_404(get(path));
  }
  const auto cache = state().icon_cache.lock();
  // Every entry left is a miss.
  for (const auto& [app_id, entry] : *cache) EXPECT_TRUE(std::holds_alternative<IconMiss>(entry)) << app_id;
  // Only ids that pass parse_app_icon_id reach the cache; the rest are refused before lookup.
  EXPECT_LE(cache->size(), 2u);  // "evil.png" and "evil": names, not paths
}

TEST_F(AppIconScheme, UnknownIdsCannotGrowTheCache) {
  // 3000 distinct unknown ids, each a miss.
  for (int i = 0; i < 3000; ++i) expect_404(get(join("/unknown", std::to_string(i), ".exe")));
  // The cache is held at kMaxIconMisses by evicting the oldest misses.
  EXPECT_EQ(state().icon_cache.lock()->size(), kMaxIconMisses);
  // The newest misses are the ones remembered.
  EXPECT_TRUE(cached("unknown2999.exe"));
}
