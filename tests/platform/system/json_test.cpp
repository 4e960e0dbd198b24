// The small JSON reader and writer behind the event log and the recorders.

#include <gtest/gtest.h>

#include "platform/system/json.h"

namespace {

using platform::json::parse;
using platform::json::quote;

TEST(Json, QuoteEscapesAndKeepsUtf8) {
    EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(quote("line\r\n\ttab\x01\x7f"), R"("line\r\n\ttab\u0001\u007f")");
    EXPECT_EQ(quote("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
              "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"");
    // Bytes that are not UTF-8 (an ANSI "é", a cut sequence, an encoded surrogate) become U+FFFD.
    EXPECT_EQ(quote("Caf\xE9"), "\"Caf\xEF\xBF\xBD\"");
    // Each byte of a broken sequence is replaced by itself: two stray bytes give two U+FFFD, and
    // the three of a surrogate give three.
    EXPECT_EQ(quote("x\xE2\x82"), "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(quote("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Checks the writer against the reader, so it holds whichever escape `quote` picks for a
// character.
TEST(Json, QuotedTextReadsBack) {
    const std::string samples[] = {"", "plain", "a\"b\\c/d", "\r\n\t\b\f\x01\x1f",
                                   "Caf\xC3\xA9 \xF0\x9F\x98\x80"};
    for (const auto& s : samples) {
        auto v = parse(quote(s));
        ASSERT_TRUE(v.has_value()) << s;
        EXPECT_EQ(v->text, s);
    }
}

TEST(Json, ParsesObjectsArraysAndEscapes) {
    auto v = parse(R"( {"a": [1, -2.5e1, true, false, null], "s": "\u00e9\ud83d\ude00\/", "o": {}} )");
    ASSERT_TRUE(v.has_value());
    ASSERT_NE(v->find("a"), nullptr);
    const auto& a = v->find("a")->items;
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].number, 1);
    EXPECT_EQ(a[1].number, -25);
    EXPECT_TRUE(a[2].boolean);
    EXPECT_EQ(a[4].kind, platform::json::Value::Kind::Null);
    EXPECT_EQ(v->find("s")->text, "\xC3\xA9\xF0\x9F\x98\x80/");
    EXPECT_EQ(v->find("o")->kind, platform::json::Value::Kind::Object);
    // A missing key gives a null pointer, which callers have to test before use; a key holding
    // `null` gives a value of kind Null.
    EXPECT_EQ(v->find("none"), nullptr);
}

TEST(Json, RejectsWhatIsNotJson) {
    // Among these are a surrogate without its partner, a leading zero, a second value after the
    // first, trailing commas and a raw line break inside a string.
    const char* bad[] = {
        "",         "{",           R"({"a":1)",    R"({"a" 1})", R"(["a",])", R"("abc)",
        R"("\x")",  R"("\ud800")", R"("\udc00x")", "01x",        "{} {}",     "[1,,2]",
        "\"a\nb\"", "tru",         R"({"a":1,})",  "-",          "1.",        "[1e]",
    };
    for (const char* b : bad) {
        EXPECT_FALSE(parse(b).has_value()) << b;
    }
    // Correctly balanced, so it is refused for its depth alone: nesting is limited to fewer than
    // 100 levels.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_FALSE(parse(deep).has_value());
}

} // namespace
