// SIDs and GUIDs: the string and binary forms, and what malformed input gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/security/guid.h"
#include "platform/security/sid.h"

namespace {

using namespace platform::security;

// Checks Sid and Guid by converting known values between text, bytes and objects, and by feeding
// both types malformed input. A SID case pairs a text with its bytes, and one parameterized test
// converts each pair in both directions; the remaining tests walk their own tables. Malformed text
// or bytes must come back as an error status, and several tests preset the output to see that a
// failure leaves it alone. Only values built directly by the program, through the Sid constructor
// or withRid, are expected to throw.
struct SidCase {
    const char* text;
    std::vector<std::uint8_t> bytes;
};

class SidForms : public ::testing::TestWithParam<SidCase> {};

// The text in a case must be in the form toString writes, because it is compared in both
// directions. Accepted variants such as a lower-case s belong in the test for lenient input.
TEST_P(SidForms, StringAndBinaryFormsConvertBothWays) {
    const SidCase& c = GetParam();
    Sid fromText, fromBinary;
    ASSERT_EQ(Sid::fromString(c.text, fromText), S_OK);
    ASSERT_EQ(Sid::fromBytes(c.bytes, fromBinary), S_OK);
    EXPECT_EQ(fromText, fromBinary);
    EXPECT_EQ(fromText.toBytes(), c.bytes);
    EXPECT_EQ(fromBinary.toString(), c.text);
    EXPECT_EQ(fromText.length(), c.bytes.size());
    // The length is 8 bytes plus 4 for each sub-authority, so S-1-0 takes 8 and the longest SID,
    // with 15, takes 68.
    EXPECT_EQ(Sid::lengthRequired(fromText.subAuthorityCount()), c.bytes.size());
}

// The two number fields have opposite byte orders. The 6-byte authority is big-endian, so 5 is
// stored as 0, 0, 0, 0, 0, 5; sub-authorities are 32-bit little-endian, so 1105 (0x451) becomes
// 0x51, 0x04, 0, 0. The second byte of each row is the sub-authority count.
INSTANTIATE_TEST_SUITE_P(
    Table, SidForms,
    ::testing::Values(SidCase{"S-1-0", {1, 0, 0, 0, 0, 0, 0, 0}},
                      SidCase{"S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
                      SidCase{"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0}},
                      SidCase{"S-1-5-21-1004336348-1177238915-682003330-1105",
                              {1,    5,    0,    0,    0,    0,    0,    5,    21,   0,
                               0,    0,    0xDC, 0xF4, 0xDC, 0x3B, 0x83, 0x3D, 0x2B, 0x46,
                               0x82, 0x8B, 0xA6, 0x28, 0x51, 0x04, 0,    0}},
                      SidCase{"S-1-5-4294967295", {1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}},
                      // Authorities of 2^32 and above are written in hexadecimal.
                      SidCase{"S-1-0x123456789ABC-7", {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0}},
                      SidCase{"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
                              {1, 15, 0,  0, 0, 0, 0,  5, 1, 0, 0,  0, 2, 0, 0,  0, 3, 0, 0,  0, 4, 0,  0,
                               0, 5,  0,  0, 0, 6, 0,  0, 0, 7, 0,  0, 0, 8, 0,  0, 0, 9, 0,  0, 0, 10, 0,
                               0, 0,  11, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0, 14, 0, 0, 0, 15, 0, 0, 0}}));

TEST(SidString, AcceptsLowerCaseSHexadecimalAuthorityAndAliases) {
    // Input is looser than output. An authority of 0x5 comes back as decimal 5, since hexadecimal
    // is written only from 2^32 up; the leading zero in 00 disappears, and aliases turn into the
    // full SID.
    const std::pair<const char*, const char*> cases[] = {
        {"s-1-5-18", "S-1-5-18"}, {"S-1-0x5-18", "S-1-5-18"}, {"BA", "S-1-5-32-544"},  {"wd", "S-1-1-0"},
        {"AU", "S-1-5-11"},       {"PS", "S-1-5-10"},         {"S-1-1-00", "S-1-1-0"},
    };
    for (const auto& [in, out] : cases) {
        Sid s;
        ASSERT_EQ(Sid::fromString(in, s), S_OK) << in;
        EXPECT_EQ(s.toString(), out) << in;
    }
}

TEST(SidString, RejectsMalformedText) {
    // S-1 fails for want of an authority, whereas S-1-0 is valid even without sub-authorities. The
    // numeric limits are tested at the first value that no longer fits: 4294967296 is 2^32 and
    // 281474976710656 is 2^48.
    const char* bad[] = {
        "",
        "S",
        "S-1",
        "S-1-",
        "S-2-5-18",                                     // revision
        "S-1-5-",                                       // empty sub-authority
        "S-1--5",                                       // empty authority
        "S-1-5-18 ",                                    // trailing blank
        " S-1-5-18",                                    // leading blank
        "S-1-5-+18",                                    // sign
        "S-1-5-4294967296",                             // sub-authority above 32 bits
        "S-1-281474976710656",                          // authority above 48 bits
        "S-1-0x1000000000000",                          // same in hexadecimal
        "S-1-0x",                                       // hexadecimal without digits
        "S-1-5-0x12",                                   // hexadecimal sub-authority
        "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", // 16 sub-authorities
        "X-1-5-18",
        "ZZ", // not an alias
        "DA", // domain-relative alias: needs a domain
    };
    for (const char* text : bad) {
        // The output starts as a real SID so that a failed parse which clears or half fills it is
        // noticed.
        Sid s = wellknown::localSystem();
        EXPECT_EQ(Sid::fromString(text, s), HRESULT_FROM_WIN32(ERROR_INVALID_SID)) << text;
        EXPECT_EQ(s, wellknown::localSystem()) << "out changed for " << text;
    }
}

TEST(SidBinary, RejectsMalformedBytes) {
    // The smallest SID is 8 bytes, so the first three cases end inside the fixed part. A count of
    // 2 calls for 16 bytes, and the case that is cut short has 13.
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {1},
        {1, 0, 0, 0, 0, 0, 0},                       // authority cut short
        {2, 0, 0, 0, 0, 0, 0, 0},                    // revision
        {1, 16, 0, 0, 0, 0, 0, 5},                   // 16 sub-authorities
        {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20}, // second sub-authority cut short
        {1, 0, 0, 0, 0, 0, 0, 5, 0},                 // trailing byte without `consumed`
    };
    for (const auto& b : bad) {
        Sid s;
        EXPECT_EQ(Sid::fromBytes(b, s), HRESULT_FROM_WIN32(ERROR_INVALID_SID)) << b.size();
    }
}

TEST(SidBinary, ReportsTheLengthWhenFollowedByOtherBytes) {
    std::vector<std::uint8_t> b = wellknown::builtinAdministrators().toBytes();
    // With `consumed` given, the two extra bytes are allowed and the SID's own length of 16 is
    // reported. Without it, even one trailing byte is an error, as the test above shows.
    b.insert(b.end(), {0xAA, 0xBB});
    Sid s;
    std::size_t consumed = 0;
    ASSERT_EQ(Sid::fromBytes(b, s, &consumed), S_OK);
    EXPECT_EQ(consumed, 16u);
    EXPECT_EQ(s, wellknown::builtinAdministrators());
}

TEST(SidParts, AllocateAndInitializeAcceptsUpToEightSubAuthorities) {
    Sid s;
    const std::uint32_t admins[] = {32, 544};
    ASSERT_EQ(Sid::allocateAndInitialize(SECURITY_NT_AUTHORITY, admins, s), S_OK);
    EXPECT_EQ(s, wellknown::builtinAdministrators());
    EXPECT_EQ(s.toBytes(), (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0}));

    // The values are all valid zeros, so the count is what fails. The limit of eight belongs to
    // this call, as in the Windows function of the same name; a Sid itself holds up to 15.
    const std::uint32_t nine[9] = {};
    EXPECT_EQ(Sid::allocateAndInitialize(SECURITY_NT_AUTHORITY, nine, s),
              HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Sid::allocateAndInitialize(Sid::kMaxAuthority + 1, admins, s),
              HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    // Both refused calls must leave the SID from the first, successful one in place.
    EXPECT_EQ(s, wellknown::builtinAdministrators());
}

TEST(SidParts, ProgramConstantsOutOfRangeThrow) {
    // These limits are the ones parsing applies to input, but here they raise an exception: an
    // authority above 48 bits, 16 sub-authorities, and a RID appended to a SID that already has
    // 15.
    EXPECT_THROW(Sid(Sid::kMaxAuthority + 1, {1}), std::invalid_argument);
    EXPECT_THROW(Sid(5, std::vector<std::uint32_t>(16, 1)), std::invalid_argument);
    EXPECT_THROW(Sid(5, std::vector<std::uint32_t>(15, 1)).withRid(1), std::invalid_argument);
}

TEST(WellKnownSids, HaveTheirWindowsValuesAndAliases) {
    // The last column is what sddlAlias returns. The null SID has no alias, which shows as an
    // empty string and not as an error.
    const std::tuple<Sid, const char*, const char*> cases[] = {
        {wellknown::everyone(), "S-1-1-0", "WD"},
        {wellknown::authenticatedUsers(), "S-1-5-11", "AU"},
        {wellknown::builtinAdministrators(), "S-1-5-32-544", "BA"},
        {wellknown::principalSelf(), "S-1-5-10", "PS"},
        {wellknown::localSystem(), "S-1-5-18", "SY"},
        {wellknown::creatorOwner(), "S-1-3-0", "CO"},
        {wellknown::ownerRights(), "S-1-3-4", "OW"},
        {wellknown::anonymous(), "S-1-5-7", "AN"},
        {wellknown::nullSid(), "S-1-0-0", ""},
    };
    for (const auto& [sid, text, alias] : cases) {
        EXPECT_EQ(sid.toString(), text);
        EXPECT_EQ(sddlAlias(sid), alias) << text;
    }
}

// GUIDs.

const Guid kSample{0x3F2504E0, 0x4F89, 0x11D3, {0x9A, 0x0C, 0x03, 0x05, 0xE8, 0x2C, 0x33, 0x01}};

TEST(GuidForms, BracedUpperCaseIs38Characters) {
    std::string text = kSample.toBracedString();
    EXPECT_EQ(text, "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    // The 38 characters are 32 digits, 4 hyphens and 2 braces. The UUID form drops the braces and
    // uses lower case.
    EXPECT_EQ(text.size(), Guid::kBracedLength);
    EXPECT_EQ(kSample.toUuidString(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

TEST(GuidForms, StoredByteOrderIsLittleEndianForTheFirstThreeFields) {
    // 0x3F2504E0 is stored as E0 04 25 3F and 0x4F89 as 89 4F, while the last eight bytes keep the
    // order in which they are written in the text.
    const std::array<std::uint8_t, 16> bytes{0xE0, 0x04, 0x25, 0x3F, 0x89, 0x4F, 0xD3, 0x11,
                                             0x9A, 0x0C, 0x03, 0x05, 0xE8, 0x2C, 0x33, 0x01};
    EXPECT_EQ(kSample.toBytes(), bytes);
    Guid g;
    ASSERT_EQ(Guid::fromBytes(bytes, g), S_OK);
    EXPECT_EQ(g, kSample);
    // One byte short of the 16 a GUID needs. The binary form reports E_INVALIDARG, not the string
    // error that the text forms give.
    const std::uint8_t fifteen[15] = {};
    EXPECT_EQ(Guid::fromBytes(fifteen, g), E_INVALIDARG);
}

TEST(GuidForms, ParsesWithAndWithoutBracesInEitherCase) {
    for (const char* text :
         {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}",
          "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3f2504e0-4F89-11d3-9A0C-0305e82c3301"}) {
        Guid g;
        ASSERT_EQ(Guid::parse(text, g), S_OK) << text;
        EXPECT_EQ(g, kSample) << text;
    }
    Guid g;
    // parse takes the text with or without braces; fromUuidString takes only the bare form.
    EXPECT_EQ(Guid::fromUuidString("3f2504e0-4f89-11d3-9a0c-0305e82c3301", g), S_OK);
    EXPECT_EQ(Guid::fromUuidString("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", g),
              HRESULT_FROM_WIN32(RPC_S_INVALID_STRING_UUID));
}

TEST(GuidForms, RejectsMalformedText) {
    // Several cases keep the valid length of 36, such as the moved hyphen and the leading blank
    // before 35 characters, so a length check alone would not reject them.
    const char* bad[] = {
        "",
        "{}",
        "3f2504e0-4f89-11d3-9a0c-0305e82c330",    // one digit short
        "3f2504e0-4f89-11d3-9a0c-0305e82c33011",  // one digit more
        "3f2504e0_4f89-11d3-9a0c-0305e82c3301",   // separator
        "3f2504e04f89-11d3-9a0c-0305e82c3301-",   // hyphen moved
        "3f2504g0-4f89-11d3-9a0c-0305e82c3301",   // not hexadecimal
        "{3f2504e0-4f89-11d3-9a0c-0305e82c3301",  // one brace
        "(3f2504e0-4f89-11d3-9a0c-0305e82c3301)", // other brackets
        " 3f2504e0-4f89-11d3-9a0c-0305e82c330",
    };
    for (const char* text : bad) {
        Guid g = kSample;
        EXPECT_EQ(Guid::parse(text, g), HRESULT_FROM_WIN32(RPC_S_INVALID_STRING_UUID)) << text;
        EXPECT_EQ(g, kSample) << text;
    }
}

TEST(GuidForms, StringFromGuid2NeedsRoomFor39Characters) {
    std::string out = "x";
    // The result counts the terminating null, 38 + 1 = 39, although the string itself holds 38
    // characters.
    EXPECT_EQ(stringFromGuid2(kSample, out, 260), 39);
    EXPECT_EQ(out, "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(stringFromGuid2(kSample, out, 39), 39);
    // Room for 38 leaves no place for the terminator, so the call returns 0 and empties the text
    // left by the call before.
    EXPECT_EQ(stringFromGuid2(kSample, out, 38), 0);
    EXPECT_EQ(out, "");
}

TEST(GuidForms, NullGuid) {
    // A default-constructed Guid is all zeros, which is what isNull tests for.
    EXPECT_TRUE(Guid{}.isNull());
    EXPECT_FALSE(kSample.isNull());
    EXPECT_EQ(Guid{}.toBracedString(), "{00000000-0000-0000-0000-000000000000}");
}

} // namespace
