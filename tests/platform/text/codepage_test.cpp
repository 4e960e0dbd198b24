/*
 * Checks the conversions between UTF-8 and the ANSI code pages, between UTF-8 and UTF-16, and from
 * lone line feeds to CRLF. Two tables feed parameterised tests: one holds texts that must survive
 * the way to the code page and back, the other texts that lose something and are checked one way
 * only. The remaining tests cover the edges: unknown code page numbers, ill-formed input, bytes a
 * code page leaves undefined and long texts. What stands in for a bad character depends on the
 * direction: "?" in ANSI output, U+FFFD in UTF-16 and in text read from UTF-8 bytes.
 */
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/error.h"

namespace {

using platform::CodePage;

// ---- Round trips --------------------------------------------------------------------------------

struct RoundTripCase {
    int codePage;
    const char* utf8;
    const char* ansi; // the bytes in the code page
};

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// One row serves both directions, so it may only hold text the code page has in full: a
// best-fitted letter would pass on the way out and fail on the way back.
TEST_P(CodePageRoundTrip, WritesTheCodePagesBytesAndReadsThemBack) {
    const auto& c = GetParam();
    const CodePage page(c.codePage);
    EXPECT_EQ(page.number(), c.codePage);
    EXPECT_EQ(page.toAnsi(c.utf8), c.ansi);
    EXPECT_EQ(page.fromAnsi(c.ansi), c.utf8);
}

// Expected bytes are split wherever a hex digit follows an escape, as in "\xDF" "e", or the digit
// would join the escape. In the Japanese row the "{" is no slip: 本 is the pair 96 7B, whose second
// byte is also ASCII "{". In the Vietnamese row ệ becomes two bytes, EA for ê and F2 for the dot
// below.
INSTANTIATE_TEST_SUITE_P(
    CodePage, CodePageRoundTrip,
    ::testing::Values(RoundTripCase{1252, "Plain ASCII\r\n", "Plain ASCII\r\n"},
                      RoundTripCase{1252, "Grüße, Œuvre – „x“ € ™",
                                    "Gr\xFC\xDF"
                                    "e, \x8Cuvre \x96 \x84x\x93 \x80 \x99"},
                      RoundTripCase{1250, "Łódź żółć",
                                    "\xA3\xF3"
                                    "d\x9F \xBF\xF3\xB3\xE6"},
                      RoundTripCase{1251, "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
                      RoundTripCase{1253, "Ωμέγα", "\xD9\xEC\xDD\xE3\xE1"},
                      RoundTripCase{437, "Äü½", "\x8E\x81\xAB"}, RoundTripCase{850, "Øé", "\x9D\x82"},
                      RoundTripCase{932, "日本語", "\x93\xFA\x96{\x8C\xEA"},
                      RoundTripCase{936, "中文", "\xD6\xD0\xCE\xC4"},
                      RoundTripCase{949, "한국어", "\xC7\xD1\xB1\xB9\xBE\xEE"},
                      RoundTripCase{950, "中文", "\xA4\xA4\xA4\xE5"},
                      // 1258 writes Vietnamese with combining marks and reads them back composed.
                      RoundTripCase{1258, "Việt", "Vi\xEA\xF2t"}, RoundTripCase{65001, "Grüße 😀", "Grüße 😀"},
                      RoundTripCase{1252, "", ""}));

TEST(CodePage, KnowsTheWindowsCodePages) {
    for (int number : {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950, 437,
                       850, 65001, 28591}) {
        EXPECT_NO_THROW(CodePage{number}) << number;
    }
}

TEST(CodePage, UnknownCodePageIsInvalidProcedureCall) {
    for (int number : {0, -1, 12345, 1}) {
        // The error's number is checked as well as its type, hence the catch. A constructor that
        // returns normally reaches ADD_FAILURE, so accepting the number cannot pass unnoticed.
        try {
            CodePage page(number);
            ADD_FAILURE() << number << " was accepted";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::kInvalidProcedureCall) << number;
        }
    }
}

// ---- Characters the code page lacks ----------------------------------------------------------------

struct UnmappableCase {
    int codePage;
    const char* utf8;
    const char* ansi;
};

class Unmappable : public ::testing::TestWithParam<UnmappableCase> {};

// There is no way back to check: Łódź is written as "Lódz", which no longer tells which letters
// were replaced.
TEST_P(Unmappable, BecomeBestFitOrOneQuestionMarkEach) {
    EXPECT_EQ(CodePage(GetParam().codePage).toAnsi(GetParam().utf8), GetParam().ansi) << GetParam().utf8;
}

INSTANTIATE_TEST_SUITE_P(CodePage, Unmappable,
                         ::testing::Values(
                             // Best fit: the base letter.
                             UnmappableCase{1252, "Łódź",
                                            "L\xF3"
                                            "dz"},
                             UnmappableCase{1252, "ł ő ř", "l o r"},
                             UnmappableCase{1251, "café",
                                            "caf"
                                            "e"},
                             UnmappableCase{437, "Łę", "Le"}, UnmappableCase{1252, "ＡＢＣ１", "ABC1"},
                             UnmappableCase{437, "a–b", "a-b"}, UnmappableCase{932, "äöü", "aou"},
                             // Nothing fits: one "?" per character, never a wider stand-in.
                             UnmappableCase{1252, "a中b", "a?b"}, UnmappableCase{1252, "😀😀", "??"},
                             UnmappableCase{437, "5 €", "5 ?"}, UnmappableCase{1252, "→x", "?x"},
                             UnmappableCase{932, "a😀z", "a?z"}));

// A name the code page holds reads back as it was; one it lacks a character of (best-fitted or "?")
// does not, nor does ill-formed text.
TEST(CodePage, HoldsOnlyWhatReadsBackTheSame) {
    struct Case {
        int codePage;
        const char* utf8;
        bool held;
    };
    // The text "what?" is held although it contains a question mark, so looking for "?" in the
    // converted bytes would not do as a test. Nor would it catch ł, which is best-fitted to l:
    // "łukasz" comes back as "lukasz", which differs from what went in.
    const Case cases[] = {
        {1252, "lukasz", true},
        {1252, "\xC3\xA9lo\xC3\xAFse", true},
        {1252, "", true},
        {1252, "what?", true},
        {1252, "\xC5\x82ukasz", false},
        {1252, "a\xE4\xB8\xAD", false},
        {1251, "caf\xC3\xA9", false},
        {1251, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", true},
        {65001, "\xC5\x82ukasz", true},
        {1252,
         "a\xFF"
         "b",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodePage(c.codePage).holds(c.utf8), c.held) << c.codePage << " " << c.utf8;
    }
}

TEST(CodePage, IllFormedUtf8BecomesOneQuestionMarkPerByte) {
    const CodePage page(1252);
    EXPECT_EQ(page.toAnsi("a\xFF"
                          "b"),
              "a?b");
    EXPECT_EQ(page.toAnsi("\xC3"), "?");      // truncated at the end
    // The broken sequence ends before the "(", which must not be swallowed as its second byte.
    EXPECT_EQ(page.toAnsi("\xC3(x"), "?(x");  // continuation byte missing
    EXPECT_EQ(page.toAnsi("\xC0\xAF"), "??"); // overlong
    EXPECT_EQ(page.toAnsi("\xED\xA0\x80"
                          "e"),
              "???e");                                  // an encoded surrogate
    EXPECT_EQ(page.toAnsi("\xF4\x90\x80\x80"), "????"); // beyond U+10FFFF
    EXPECT_EQ(page.toAnsi("\x80\xC3\xA9"), "?\xE9");    // a stray continuation byte, then é
    // With UTF-8 as the target too the input is not simply passed through: the bad byte still
    // becomes "?".
    EXPECT_EQ(CodePage(65001).toAnsi("a\xFF"
                                     "b"),
              "a?b");
}

TEST(CodePage, LongTextWithManyUnmappableCharactersIsConvertedWhole) {
    std::string utf8;
    std::string expected;
    // Each round adds seven bytes of input and four of output, so 140000 bytes must become exactly
    // 80000. A conversion that works in pieces, or restarts after each character it cannot map,
    // has to lose or repeat nothing at the seams.
    for (int i = 0; i < 20000; ++i) {
        utf8 += "é中\xFF"
                "x";
        expected += "\xE9??x";
    }
    EXPECT_EQ(CodePage(1252).toAnsi(utf8), expected);
}

TEST(CodePage, BytesTheCodePageDoesNotDefineAreReadWithoutLoss) {
    // 1252's holes read as the C1 controls of the same value, as Windows reads them.
    EXPECT_EQ(CodePage(1252).fromAnsi("a\x81\x8D\x8F\x90\x9D"
                                      "b"),
              "a\u0081\u008D\u008F\u0090\u009D"
              "b");
    // The way back gives the same five bytes, so a file with such bytes can be read and written
    // again unchanged.
    EXPECT_EQ(CodePage(1252).toAnsi("a\u0081\u008D\u008F\u0090\u009D"
                                    "b"),
              "a\x81\x8D\x8F\x90\x9D"
              "b");
    // A letter that a stateful decoder holds back for a combining mark is not lost at a hole.
    EXPECT_EQ(CodePage(1258).fromAnsi("e\x81"), "e\u0081");
    // Nothing follows to push the held-back letter out, so the end of the input has to do it.
    EXPECT_EQ(CodePage(1258).fromAnsi("e"), "e");
    // A lead byte without its trail byte in a double-byte code page.
    EXPECT_EQ(CodePage(932).fromAnsi("a\x81"), "a?");
    // When the code page is UTF-8 a bad byte reads as U+FFFD, unlike the "?" for the incomplete
    // pair above.
    EXPECT_EQ(CodePage(65001).fromAnsi("a\xFF"
                                       "b"),
              "a\uFFFD"
              "b");
}

// ---- UTF-16 ---------------------------------------------------------------------------------------

TEST(CodePage, Utf16KeepsEveryCharacterIncludingSurrogatePairs) {
    const std::string text = "Aé€😀";
    const std::u16string units = CodePage::toUtf16(text);
    // The emoji is U+1F600, beyond the 16-bit range. Less 0x10000 that leaves 0xF600: its upper
    // ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    EXPECT_EQ(units, (std::u16string{u'A', u'\u00E9', u'\u20AC', char16_t{0xD83D}, char16_t{0xDE00}}));
    EXPECT_EQ(CodePage::fromUtf16(units), text);
    const std::string bytes = CodePage::toUtf16leBytes(text);
    // The length is passed because the literal contains zero bytes and would otherwise end after
    // "A". Five units make ten bytes, the low byte first, so the euro sign 20AC is stored as AC
    // 20.
    EXPECT_EQ(bytes, std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10));
    EXPECT_EQ(CodePage::fromUtf16leBytes(bytes), text);
}

TEST(CodePage, BrokenUtf16BecomesReplacementCharacters) {
    // A high surrogate without its partner is replaced alone: the b after it is kept.
    EXPECT_EQ(CodePage::fromUtf16(std::u16string{u'a', char16_t{0xD800}, u'b'}), "a\uFFFD"
                                                                                 "b");
    // Both halves are there but in the wrong order, so they form no pair and each is replaced.
    EXPECT_EQ(CodePage::fromUtf16(std::u16string{char16_t{0xDC00}, char16_t{0xD83D}}), "\uFFFD\uFFFD");
    // Three bytes hold one whole unit and half of another. The half becomes U+FFFD, so the odd
    // byte is neither dropped nor read as "b".
    EXPECT_EQ(CodePage::fromUtf16leBytes(std::string("a\0b", 3)), "a\uFFFD");
    EXPECT_EQ(CodePage::toUtf16("a\xFF"), (std::u16string{u'a', char16_t{0xFFFD}}));
}

// ---- Line ends -------------------------------------------------------------------------------------

TEST(CodePage, ToCrLfTurnsOnlyLoneLineFeeds) {
    // Only a line feed with no carriage return right before it gains one. In "a\r\n\nb" the first
    // already has its own and the second, which follows a line feed, gets one. Text already
    // converted therefore stays as it is, and a lone carriage return is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a", "a"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\n\nb", "a\r\n\r\nb"},
        {"a\rb", "a\rb"},
        {"\r\r\n", "\r\r\n"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(platform::toCrLf(in), out) << in;
    }
}

} // namespace
