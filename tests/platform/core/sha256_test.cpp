// SHA-256 in parts, and the hexadecimal form sha256sum prints and reads.

#include "platform/core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes each input through three routes: the one-call function, one object fed in pieces, and the
// same object used again after finish().
TEST(Sha256, KnownDigestsWholeAndInParts) {
    struct Case {
        std::string bytes;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::hexDigest(platform::sha256(c.bytes)), c.hex);
        platform::Sha256 parts;
        // 4099 is 64 * 64 + 3, so the second piece starts 3 bytes into a 64-byte SHA-256 block and
        // later ones shift further. The last piece of the million bytes is 3943 long. The empty
        // input skips the loop, so finish() runs without an update.
        for (std::size_t at = 0; at < c.bytes.size(); at += 4099) {
            parts.update(std::string_view(c.bytes).substr(at, 4099));
        }
        EXPECT_EQ(platform::hexDigest(parts.finish()), c.hex);
        // The object starts afresh after a digest.
        parts.update(c.bytes);
        EXPECT_EQ(platform::hexDigest(parts.finish()), c.hex);
    }
}

TEST(Sha256, ParseHexDigest) {
    // Upper-case and lower-case digits are mixed to show that both are read.
    const std::string good = "BA7816BF8F01CFEA414140DE5DAE2223b00361a396177a9cb410ff61f20015ad";
    platform::Sha256Digest d{};
    ASSERT_TRUE(platform::parseHexDigest(good, d));
    EXPECT_EQ(d, platform::sha256("abc"));
    // In order: 63 digits, 65 digits, a non-digit at the right length, nothing, and a leading
    // space at the right length.
    for (const std::string& bad :
         {good.substr(1), good + "0", "g" + good.substr(1), std::string(), " " + good.substr(1)}) {
        EXPECT_FALSE(platform::parseHexDigest(bad, d)) << bad;
    }
}

} // namespace
