// Values written by earlier builds that every later build must still read:
// key derivation, one sealed value per field kind, the keyed hashes and a
// small history database. A change to any context text or to the hashing
// makes existing histories unreadable, and fails here first.
//
// The database fixture was written by write_golden_history below; to write
// it again (only for a deliberate format change), run this test program with
// KELO_WRITE_GOLDEN_DB=<path>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/store.hpp"
#include "kelo/core/vault.hpp"

using namespace kelo::core;

namespace {

// The history key 00 01 02 ... 1f.
Key32 golden_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return Key32(key);
}

Vault golden_vault() { return derive_vault_keys(golden_key()); }

std::string hex(std::span<const std::uint8_t> bytes) { return to_hex(bytes.data(), bytes.size()); }

Bytes from_hex(std::string_view hex_text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex_text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(hex_digit_value(hex_text[i]) * 16 + hex_digit_value(hex_text[i + 1])));
  }
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// --- the fixture history ---

constexpr std::int64_t kT0 = 1'798'761'600'000;  // 2027-01-01T00:00:00Z
constexpr std::string_view kPlain = "golden plain text";
constexpr std::string_view kFormatted = "golden formatted";
constexpr std::string_view kHtml = "<b>golden formatted</b>";
constexpr std::string_view kRtf = "{\\rtf1 golden formatted}";
constexpr std::string_view kKept = "golden kept \u00fcn\u00efc\u00f6d\u00e9 \u2713";
constexpr std::string_view kExpiring = "golden expiring";
constexpr std::string_view kCollection = "Golden \u03a9mega";
const std::vector<std::string> kFiles = {"/home/user/golden/a.txt", "/home/user/golden/b folder/"};

ImageInfo golden_picture(const Vault& vault) {
  return ImageInfo{keyed_hash_of_digest(vault, as_bytes("golden png bytes")), 2, 3, 123};
}

CaptureInput text_input(std::string_view text) {
  CaptureInput input;
  input.text = std::string(text);
  return input;
}

void write_golden_history(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  const Vault vault = golden_vault();
  auto history = open_history(path, vault, default_settings());
  ASSERT_TRUE(history) << history.error().message();
  auto plain = text_input(kPlain);
  plain.source_app = "editor";
  plain.source_bundle = "editor.exe";
  ASSERT_TRUE(record_capture(*history, std::move(plain), kT0, false));
  auto formatted = text_input(kFormatted);
  formatted.formatting = Formatting{bytes_of(kHtml), bytes_of(kRtf)};
  ASSERT_TRUE(record_capture(*history, std::move(formatted), kT0 + 1, false));
  CaptureInput files;
  files.files = kFiles;
  ASSERT_TRUE(record_capture(*history, std::move(files), kT0 + 2, false));
  CaptureInput picture;
  picture.image = golden_picture(vault);
  ASSERT_TRUE(record_capture(*history, std::move(picture), kT0 + 3, false));
  auto kept = record_capture(*history, text_input(kKept), kT0 + 4, false);
  ASSERT_TRUE(kept);
  auto expiring = record_capture(*history, text_input(kExpiring), kT0 + 5, false);
  ASSERT_TRUE(expiring);
  ASSERT_TRUE(apply_expiry(*history, expiring->clip_id, ExpiryArg::after(3600), kT0 + 5));

  Connection& db = history->store.connection;
  ASSERT_TRUE(db.execute("INSERT INTO collections (id, name, color, position) VALUES (1, ?1, '#ff8800', 0)",
                         seal_field(vault, FieldKind::CollectionName, kCollection)));
  Clip& clip = *history->find_clip(kept->clip_id);
  clip.pinned = true;
  clip.collection = 1;
  ASSERT_TRUE(update_clip_flags(history->store, clip));
  ASSERT_TRUE(db.execute_batch("VACUUM"));
}

class GoldenHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* target = std::getenv("KELO_WRITE_GOLDEN_DB")) write_golden_history(target);
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("kelo-golden-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(std::filesystem::path(KELO_CORE_FIXTURES) / "golden.db", dir_ / "kelo.db");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

const Clip* clip_with_text(const History& history, std::string_view text) {
  for (const Clip& clip : history.clips) {
    if (clip.text == text && clip.files.empty() && !clip.image) return &clip;
  }
  return nullptr;
}

}  // namespace

// Expected values were checked against Debian's b3sum (derive-key and keyed modes).
TEST(Golden, KeysDeriveToFixedValues) {
  const Vault vault = golden_vault();
  EXPECT_EQ(hex({vault.cipher_key.data(), Key32::size()}),
            "2c7b7c7e10f4952924ff5dbe25db704d30027902749f95198afef5825fe826a2");
  EXPECT_EQ(hex({vault.hash_key.data(), Key32::size()}),
            "3b1fa25e032fdfbec5ba1b023c76bc85d268f7c19d380c05cfb9aaee29811c9c");
}

TEST(Golden, HashesKeepTheirValues) {
  const Vault vault = golden_vault();
  const std::pair<Hash32, std::string_view> cases[] = {
      {keyed_hash(vault, as_bytes("golden")), "979ac05a1ba2b142aebee0b4f1927cd883b55de65a61ebf72bea4c9435d45ae1"},
      {text_content_hash(vault, "golden plain text"), "e93ae2d16efac81b42511f462ed824e27b983c481c8e5c466d1070b079681182"},
      {files_content_hash(vault, kFiles), "e2220d02f7ce7dd033a7271a8a86a2599e99315bec0985eb4372dbd33e3a511b"},
      {golden_picture(vault).hash, "3693b3386c2bcd8bf74db2733f74f959469ec0f3ec25816614716395bfcf329b"},
  };
  for (const auto& [hash, expected] : cases) EXPECT_EQ(hex(hash), expected);
}

TEST(Golden, SealedValuesOfEveryKindStillOpen) {
  // Sealed once with the golden key; each opens only as its own kind.
  const struct {
    FieldKind kind;
    std::string_view plain;
    std::string_view sealed_hex;
  } cases[] = {
      {FieldKind::ClipText, R"(golden clip text)",
       "011cdb34eb50637964586068c3e29b1d1b1161893242d899ce31942775f9d97497117f9e3d346ebabf225381f7b16d5cd3ed0bb775adb8fb92"},
      {FieldKind::ClipFiles, R"(["/home/user/golden/a.txt"])",
       "01c86163ea6b85d6610c77e2ef929f3622df54123445ac699a8be21f563b1ea218ad97bfb6b4c3c5bb6cf0902f1541bacaa5f6485b26720f7dd6706f3ca17d52c4062996"},
      {FieldKind::ClipHtml, R"(<i>golden html</i>)",
       "01df018934ed8ae785ebd75627e09996916bafeade2e7bd934612bf2f25322ecf59e8e72a4a2f84201924b1e8c1f6b83e1790cd4be38d852e87d85"},
      {FieldKind::ClipRtf, R"({\rtf1 golden rtf})",
       "011b60f7df63d271af3810591ea25e5b08b9948cc8e263040996408d65e2d42c0c663136872941e5213a4e0a27fb46254b810a0d1c9b033e5287f1"},
      {FieldKind::ClipSourceApp, R"(golden-app)",
       "012f344938ec4a84d4bf045d72ad511df4a7830b732f511a9330db40742745073c7db5584b08d9db40d1434d1093232f616ef8"},
      {FieldKind::ClipSourceBundle, R"(golden-app.exe)",
       "010743af90e738f13f8696728bf7b99e91fb78fdf353e4885319833e587ee53d3c5ccf5244d6697bfefe931a351b243bd7c1d7ad869bb7"},
      {FieldKind::CollectionName, R"(Golden collection)",
       "0118ef48ebf71cf368ac9f7cbba6ffdef7341db9fefaf62922153866829e89b06d87b9d3857f85ab17a18145ec0f6c3875483fd373fb1908985f"},
      {FieldKind::Picture, R"(golden picture bytes)",
       "01f5d2fc70a07df8eb08fc41ce3064aa68b004c3ffbc01d92ac04f3dd01144b40aaaa3f7791ceabce3377852417a051bed90963fcdafbd5a7a58f7b9b6"},
      {FieldKind::Thumbnail, R"(golden thumbnail bytes)",
       "0159d3641f1a15252402eed860f9018579987c9c5bf62fdbfd0f62c7978e479cbc5d3559d5f6da4f804298cfe29b992adeefb4a55dd73bcc211bf0ab054e18"},
      {FieldKind::AppIcon, R"(golden icon bytes)",
       "01b56cfa9fea268dcf944ce241144b1ca57bdee4a109ef592238882815583017007887470f24526fcb18c131c5813bbb16c312c5a3a3543ba87f"},
      {FieldKind::KeyCheck, R"(kelo history)",
       "014a7c4909ee8b759ab917bd1aae329e2534daa4e21c685c44546ecb24a8cca67b963fa4fd00f7bcc5d060c40c21b58ddb32eec6ee"},
  };
  const Vault vault = golden_vault();
  for (const auto& c : cases) {
    SCOPED_TRACE(field_kind_name(c.kind));
    auto opened = open_field(vault, c.kind, from_hex(c.sealed_hex));
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), c.plain);
    const FieldKind other = c.kind == FieldKind::ClipText ? FieldKind::ClipFiles : FieldKind::ClipText;
    EXPECT_FALSE(open_field(vault, other, from_hex(c.sealed_hex)));
  }
}

TEST_F(GoldenHistory, OpensWithEveryClip) {
  const Vault vault = golden_vault();
  auto opened = open_history(dir_ / "kelo.db", vault, default_settings());
  ASSERT_TRUE(opened) << opened.error().message();
  History& history = *opened;
  EXPECT_EQ(history.store.unreadable, 0u);
  ASSERT_EQ(history.clips.size(), 6u);
  ASSERT_EQ(history.collections.size(), 1u);
  EXPECT_EQ(history.collections[0].name, kCollection);
  EXPECT_EQ(history.collections[0].color, "#ff8800");

  const Clip* plain = clip_with_text(history, kPlain);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->source_app, "editor");
  EXPECT_EQ(plain->source_bundle, "editor.exe");
  EXPECT_EQ(plain->created_at, kT0);
  const Clip* formatted = clip_with_text(history, kFormatted);
  ASSERT_NE(formatted, nullptr);
  EXPECT_TRUE(formatted->formatted);
  const Clip* kept = clip_with_text(history, kKept);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->pinned);
  EXPECT_EQ(kept->collection, 1);
  const Clip* expiring = clip_with_text(history, kExpiring);
  ASSERT_NE(expiring, nullptr);
  EXPECT_EQ(expiring->expires_at, kT0 + 5 + 3'600'000);
  const auto files = std::find_if(history.clips.begin(), history.clips.end(), [](const Clip& c) { return !c.files.empty(); });
  ASSERT_NE(files, history.clips.end());
  EXPECT_EQ(files->files, kFiles);
  const auto picture = std::find_if(history.clips.begin(), history.clips.end(), [](const Clip& c) { return c.image.has_value(); });
  ASSERT_NE(picture, history.clips.end());
  EXPECT_EQ(picture->image, golden_picture(vault));

  // The rich forms open as their own kinds.
  auto forms = history.store.connection.prepare("SELECT html, rtf FROM clips WHERE id = ?1");
  ASSERT_TRUE(forms);
  ASSERT_TRUE(forms->bind_all(formatted->id));
  ASSERT_TRUE(forms->step().value_or(false));
  auto html = open_field(vault, FieldKind::ClipHtml, *forms->read_blob(0));
  auto rtf = open_field(vault, FieldKind::ClipRtf, *forms->read_blob(1));
  forms->reset();
  ASSERT_TRUE(html && rtf);
  EXPECT_EQ(as_text(*html), kHtml);
  EXPECT_EQ(as_text(*rtf), kRtf);

  // The stored content hashes are the ones today's code computes: the same
  // content captured again refreshes its clip instead of failing the insert.
  auto again = record_capture(history, text_input(kPlain), kT0 + 100, false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, CaptureOutcome::stored(CaptureResult::Bumped, plain->id));
  CaptureInput same_files;
  same_files.files = kFiles;
  again = record_capture(history, std::move(same_files), kT0 + 101, false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->result, CaptureResult::Bumped);
}
