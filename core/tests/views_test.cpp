#include "kelo/core/views.hpp"
#include "kelo/core/secrets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelo/core/text.hpp"

using namespace kelo::core;

namespace {

Clip text_clip(std::string text) {
  Clip clip;
  clip.id = 5;
  clip.text = std::move(text);
  return clip;
}

const std::string kBullet8 = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

}  // namespace

TEST(ClassifyText, KindsByTheFirstTestThatHolds) {
  struct Case {
    std::string text;
    TextKind kind;
  };
  const Case cases[] = {
      {"http://", TextKind::Link},
      {"https://", TextKind::Link},
      {"  https://example.com/a?b=c\n", TextKind::Link},
      {"HTTP://example.com", TextKind::Text},
      {"https:/", TextKind::Text},
      {"https://example.com more", TextKind::Text},
      {"#abc", TextKind::Color},
      {"#A1B2C3", TextKind::Color},
      {"#a1b2c3d4", TextKind::Color},
      {"#abcd", TextKind::Text},
      {"#abcdeg", TextKind::Text},
      {"#", TextKind::Text},
      {"ana@example.com", TextKind::Email},
      {"a@b.c", TextKind::Email},
      {"@example.com", TextKind::Text},
      {"ana@example", TextKind::Text},
      {"ana@.example.com", TextKind::Text},
      {"ana@example.com.", TextKind::Text},
      {"ana maria@example.com", TextKind::Text},
      {"ana@", TextKind::Text},
      {"{}", TextKind::Json},
      {" \n [1, 2, {\"a\": null}] \t", TextKind::Json},
      {"{", TextKind::Text},
      {"{} more", TextKind::Text},
      {"{}{}", TextKind::Text},
      {"42", TextKind::Text},
      {"[1,]", TextKind::Text},
      {"[\"\xff\"]", TextKind::Text},  // invalid UTF-8 in a string
      {"", TextKind::Text},
      {"just words", TextKind::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_text(c.text), c.kind) << c.text;
}

TEST(ClassifyText, DeepNestingIsTextWithoutRecursion) {
  EXPECT_EQ(classify_text(std::string(100000, '[') + std::string(100000, ']')), TextKind::Text);
  EXPECT_EQ(classify_text(std::string(100000, '[')), TextKind::Text);
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(classify_text(objects), TextKind::Text);
  // The nesting limit is 128 levels.
  EXPECT_EQ(classify_text(std::string(128, '[') + std::string(128, ']')), TextKind::Json);
  EXPECT_EQ(classify_text(std::string(129, '[') + std::string(129, ']')), TextKind::Text);
}

TEST(CutChars, CountsCharactersNotBytes) {
  EXPECT_EQ(cut_chars("", 3), "");
  EXPECT_EQ(cut_chars("abc", 3), "abc");
  EXPECT_EQ(cut_chars("abcd", 3), "abc\u2026");
  EXPECT_EQ(cut_chars("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");
  EXPECT_EQ(cut_chars("\U0001F600\U0001F600", 1), "\U0001F600\u2026");
}

TEST(MaskSecret, MasksByKind) {
  struct Case {
    std::string text;
    SecretKind kind;
    std::string mask;
  };
  const Case cases[] = {
      {"x", SecretKind::Concealed, kBullet8 + "\u2022\u2022\u2022\u2022"},
      {std::string(300, 'p'), SecretKind::Concealed, kBullet8 + "\u2022\u2022\u2022\u2022"},
      {"AKIAIOSFODNN7EXAMPLE", SecretKind::AwsAccessKey, "AKIA" + kBullet8 + "MPLE"},
      {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", SecretKind::StripeKey, "sk_live_" + kBullet8 + "p7dc"},
      {"sk-ant-api03-abcdefghijklmnop", SecretKind::AnthropicKey, "sk-ant-" + kBullet8 + "mnop"},
      {"xoxb-1234-5678-abcdefghij", SecretKind::SlackToken, "xoxb-1234-" + kBullet8 + "ghij"},
      {"abcdefghijk_lmnop", SecretKind::OpenAiKey, "abcdefghijk_" + kBullet8 + "mnop"},
      {"abcdefghijkl_mnop", SecretKind::OpenAiKey, "abcd" + kBullet8 + "mnop"},  // "_" past the first 12
      {"  ghp_0123456789abcdefghij  ", SecretKind::GithubToken, "ghp_" + kBullet8 + "ghij"},
      {"ghp_012345", SecretKind::GithubToken, kBullet8},
      {"\u00e9\u00e9\u00e9\u00e9abcdefghijk\u00e9\u00e9", SecretKind::OpenAiKey,
       "\u00e9\u00e9\u00e9\u00e9" + kBullet8 + "jk\u00e9\u00e9"},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", SecretKind::Jwt, "eyJ" + kBullet8},
      {"-----BEGIN RSA PRIVATE KEY-----\nMII", SecretKind::PrivateKey, "-----BEGIN PRIVATE KEY----- " + kBullet8},
      {"4111 1111 1111 1234", SecretKind::CreditCard,
       "\u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 1234"},
      {"12", SecretKind::CreditCard, "\u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 12"},
      {"DE89 3704 0044 0532 0130 00", SecretKind::Iban, "DE89 " + kBullet8 + " 00"},
      {"D", SecretKind::Iban, "D " + kBullet8 + " D"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_secret(c.text, c.kind), c.mask) << c.text;
}

TEST(MaskSecret, ShowsOnlyTheRecognisedSecret) {
  struct Case {
    std::string text;
    std::string mask;
  };
  // Each text holds more than one token-like value; the mask keeps the ends
  // of the one the kind was recognised from.
  const Case cases[] = {
      {"aws_access_key_id=AKIAIOSFODNN7EXAMPLE\nstripe=sk_live_4eC39HqLyjWDarjtT1zd7u4k",
       "sk_live_" + kBullet8 + "7u4k"},
      {"aws_access_key_id=AKIAIOSFODNN7EXAMPLE\nnote=kept 7u4k", "AKIA" + kBullet8 + "MPLE"},
      {"token: ghp_0123456789abcdefghijklmnopqrstuvwxyz trailing-words", "ghp_" + kBullet8 + "wxyz"},
  };
  for (const Case& c : cases) {
    const auto kind = classify_secret(c.text);
    ASSERT_TRUE(kind) << c.text;
    EXPECT_EQ(mask_secret(c.text, *kind), c.mask) << c.text;
  }
}

TEST(BuildClipView, TitlePreviewAndCounts) {
  struct Case {
    std::string text;
    std::string title;
    std::uint64_t chars;
    std::uint64_t lines;
  };
  const Case cases[] = {
      {"", "", 0, 1},
      {"word\n", "word", 5, 1},
      {"one\ntwo", "one two", 7, 2},
      {"one\r\ntwo", "one two", 8, 2},
      {"  one \n\n two  ", "one two", 14, 3},
      {"\n", "", 1, 1},
      {"\n\n", "", 2, 2},
      {"a\u3000\u00a0b", "a b", 4, 1},
  };
  for (const Case& c : cases) {
    const ClipView view = build_clip_view(text_clip(c.text));
    EXPECT_EQ(view.title, c.title) << c.text;
    EXPECT_EQ(view.preview, c.text);
    EXPECT_EQ(view.chars, c.chars) << c.text;
    EXPECT_EQ(view.lines, c.lines) << c.text;
    EXPECT_EQ(view.kind, ViewKind::Text);
  }
}

TEST(BuildClipView, TitleAndPreviewAreCut) {
  const std::string e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }();
  EXPECT_EQ(build_clip_view(text_clip(e200)).title, e200);
  const ClipView longer = build_clip_view(text_clip(e200 + "x"));
  EXPECT_EQ(longer.title, e200 + "\u2026");
  EXPECT_EQ(count_chars(longer.title), 201u);
  // Words are joined before the cut: 199 characters, one space, then the cut.
  const ClipView spaced = build_clip_view(text_clip(std::string(199, 'a') + "\n\n  bc"));
  EXPECT_EQ(spaced.title, std::string(199, 'a') + " \u2026");

  const std::string p4000(4000, 'p');
  EXPECT_EQ(build_clip_view(text_clip(p4000)).preview, p4000);
  EXPECT_EQ(build_clip_view(text_clip(p4000 + "q")).preview, p4000 + "\u2026");
  const ClipView huge = build_clip_view(text_clip(std::string(256000, 'z')));
  EXPECT_EQ(huge.chars, 256000u);
  EXPECT_EQ(count_chars(huge.preview), 4001u);
}

TEST(BuildClipView, KindsOfClips) {
  Clip secret = text_clip("hunter2 is my password");
  secret.id = -2;
  secret.secret = SecretKind::Concealed;
  const ClipView s = build_clip_view(secret);
  EXPECT_EQ(s.kind, ViewKind::Secret);
  EXPECT_EQ(s.title, kBullet8 + "\u2022\u2022\u2022\u2022");
  EXPECT_EQ(s.preview, s.title);
  EXPECT_EQ(s.chars, 22u);  // the real text's counts

  Clip link_secret = text_clip("https://user:pass@example.com");
  link_secret.secret = SecretKind::Concealed;
  EXPECT_EQ(build_clip_view(link_secret).kind, ViewKind::Secret);

  Clip picture;
  picture.id = 9;
  picture.image = ImageInfo{{0xAB, 0x01}, 640, 480, 12345};
  const ClipView p = build_clip_view(picture);
  EXPECT_EQ(p.kind, ViewKind::Image);
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.preview, "");
  EXPECT_EQ(p.chars, 0u);
  EXPECT_EQ(p.lines, 1u);
  ASSERT_TRUE(p.image);
  EXPECT_EQ(*p.image, (ClipViewImage{640, 480, 12345, "ab01000000000000"}));

  Clip files;
  files.files = {"C:\\Users\\ana\\report.pdf", "C:\\Users\\ana\\Photos\\", "/home/ana/notes.txt", "///", "plain"};
  const ClipView f = build_clip_view(files);
  EXPECT_EQ(f.kind, ViewKind::Files);
  EXPECT_EQ(f.title, "report.pdf, Photos, notes.txt, ///, plain");
  EXPECT_EQ(f.preview, "C:\\Users\\ana\\report.pdf\nC:\\Users\\ana\\Photos\\\n/home/ana/notes.txt\n///\nplain");
  EXPECT_EQ(f.files, files.files);
  EXPECT_FALSE(f.image);

  struct KindCase {
    std::string text;
    ViewKind kind;
  };
  for (const KindCase& c : {KindCase{"https://x.org", ViewKind::Link}, KindCase{"a@b.co", ViewKind::Email},
                            KindCase{"#fff", ViewKind::Color}, KindCase{"[]", ViewKind::Json}}) {
    EXPECT_EQ(build_clip_view(text_clip(c.text)).kind, c.kind) << c.text;
  }
}

TEST(ClipViewJson, MembersInOrderAndNullsWritten) {
  Clip clip = text_clip("say \"hi\"\n\x01");
  clip.id = -3;
  clip.secret = SecretKind::Iban;
  clip.source_app = "firefox";
  clip.created_at = 10;
  clip.used_at = 20;
  clip.expires_at = 30;
  const std::string json = clip_views_json(std::vector<ClipView>{build_clip_view(clip)});
  EXPECT_EQ(json,
            "[{\"id\":-3,\"title\":\"say  " + kBullet8 + " \\n\\u0001\",\"preview\":\"say  " + kBullet8 +
                " \\n\\u0001\",\"kind\":\"secret\",\"secret\":\"iban\",\"source_app\":\"firefox\","
                "\"source_bundle\":null,\"created_at\":10,\"used_at\":20,\"pinned\":false,\"collection\":null,"
                "\"expires_at\":30,\"burn_after_paste\":false,\"chars\":10,\"lines\":2,\"image\":null,\"files\":[],"
                "\"formatted\":false}]");

  Clip picture;
  picture.id = 1;
  picture.collection = 4;
  picture.pinned = true;
  picture.image = ImageInfo{{}, 1, 2, 3};
  EXPECT_EQ(nlohmann::ordered_json::parse(clip_views_json(std::vector<ClipView>{build_clip_view(picture)}))[0]["image"].dump(),
            "{\"width\":1,\"height\":2,\"bytes\":3,\"key\":\"0000000000000000\"}");
  EXPECT_EQ(clip_views_json({}), "[]");
  // Invalid UTF-8 cannot make the writer fail.
  EXPECT_EQ(clip_views_json(std::vector<ClipView>{build_clip_view(text_clip("a\xff"))}).find("a\xef\xbf\xbd") !=
                std::string::npos,
            true);
}

// The one-buffer writer writes strings exactly as nlohmann's compact dump.
TEST(ClipViewJson, StringsAreWrittenAsTheJsonLibraryWritesThem) {
  const std::vector<std::string> texts = {
      "",  "plain", "quote \" and backslash \\", "\b\f\n\r\t", std::string("nul \0 here", 10), "\x01\x1f\x7f",
      "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac", "</script><!--",
  };
  for (const std::string& text : texts) {
    ClipView view;
    view.title = view.preview = text;
    view.source_app = text;
    view.files = {text, "b"};
    view.image = ClipViewImage{1, 2, 3, text};
    const nlohmann::ordered_json expected = {
        {"id", 0}, {"title", text}, {"preview", text}, {"kind", "text"}, {"secret", nullptr}, {"source_app", text},
        {"source_bundle", nullptr}, {"created_at", 0}, {"used_at", 0}, {"pinned", false}, {"collection", nullptr},
        {"expires_at", nullptr}, {"burn_after_paste", false}, {"chars", 0}, {"lines", 1},
        {"image", {{"width", 1}, {"height", 2}, {"bytes", 3}, {"key", text}}}, {"files", {text, "b"}},
        {"formatted", false}};
    std::string array = "[";
    array += expected.dump();
    array += ']';
    EXPECT_EQ(clip_views_json(std::vector<ClipView>{view}), array) << text;
  }
}

// A list answer: whole previews on the first rows, later ones cut by
// characters and marked, every other member as the whole view has it.
TEST(ClipViewJson, PreviewsBeyondTheFirstRowsAreCutAndMarked) {
  struct Row {
    std::string preview;
    std::string sent;  // empty: the preview as it is, unmarked
  };
  const std::vector<Row> rows = {
      {std::string(5000, 'a'), ""},                       // a first row: whole
      {std::string(5000, 'b'), "bbbb\u2026"},             // cut by the limit
      {"\u65e5\u672c\u8a9e\u306e\u6587", "\u65e5\u672c\u8a9e\u306e\u2026"},  // characters, not bytes
      {"four", ""},                                       // exactly the limit
      {"five!", "five\u2026"},                            // one over
      {"ab\u2026", ""},                                   // already cut shorter
      {"", ""},
  };
  std::vector<ClipView> views;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Clip clip = text_clip(rows[i].preview);
    clip.id = static_cast<std::int64_t>(i);
    clip.source_app = "app";
    clip.expires_at = 99;
    views.push_back(build_clip_view(clip));
    views.back().preview = rows[i].preview;
  }
  const auto answer = nlohmann::ordered_json::parse(clip_views_json(views, PreviewLimit{1, 4}));
  const auto whole = nlohmann::ordered_json::parse(clip_views_json(views));
  ASSERT_EQ(answer.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    nlohmann::ordered_json expected = whole[i];
    if (!rows[i].sent.empty()) {
      expected["preview"] = rows[i].sent;
      expected["preview_cut"] = true;
    }
    EXPECT_EQ(answer[i], expected) << i;
  }
  // With no cut at all, the answer is the plain list.
  EXPECT_EQ(clip_views_json(views, PreviewLimit{rows.size(), 0}), clip_views_json(views));
}

TEST(TextFactsCache, AnswersOnlyForTheTextItWasWorkedOutFrom) {
  std::string json = "[";
  while (json.size() < TextFactsCache::kMinBytes + 100) json += "1,\n";
  json += "1]";
  Clip clip;
  clip.id = 5;
  clip.text = json;
  TextFactsCache cache;
  const TextFacts facts = cache.of(clip);
  EXPECT_EQ(facts, text_facts(json));
  EXPECT_EQ(facts.kind, TextKind::Json);
  EXPECT_EQ(cache.of(clip), facts);
  TextFactsCache other_cache;
  EXPECT_EQ(other_cache.known(clip), std::nullopt);  // never worked out there
  other_cache.keep(clip, facts);
  EXPECT_EQ(other_cache.known(clip), facts);

  // A text of the same length and ends in another buffer (as an edit leaves
  // it), another clip with the same text, and a short text.
  std::string broken = json;
  broken[json.size() / 2] = '}';
  clip.text = std::string();
  clip.text = std::move(broken);
  EXPECT_EQ(cache.of(clip).kind, TextKind::Text);
  Clip other = clip;
  other.id = 6;
  other.text = json;
  EXPECT_EQ(cache.of(other).kind, TextKind::Json);
  other.text = "[1, 2]";
  EXPECT_EQ(cache.of(other), text_facts("[1, 2]"));
}
