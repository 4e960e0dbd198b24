/*
 * Checks how two registry numbers become a four-part host version, and how versions are compared.
 * DecodeHostVersion splits each number into halves, ReadHostVersion fetches the numbers through
 * RegistryAPI and decodes them, and IsHostVersionAtLeast compares the four fields in order. An
 * in-memory registry supplies the values.
 */
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "ravenhold/startup/host_version.h"
#include "ravenhold/startup/registry/registry_api.h"

namespace {

using namespace ravenhold;

struct DecodeCase {
    std::uint32_t version;
    std::uint32_t build;
    const char* text;
};

class VersionDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(VersionDecoding, GivesTheTextOfTheFourNumbers) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(DecodeHostVersion(c.version, c.build).Text, c.text);
}

// In the first row the version halves 0004 and 0000 give 4.0, the build's upper half 0004 gives 4,
// and its lower half 0123 is read as hexadecimal, 291.
INSTANTIATE_TEST_SUITE_P(
    Examples, VersionDecoding,
    ::testing::Values(DecodeCase{0x00040000, 0x00040123, "4.0(4.291)"},
                      DecodeCase{0x00030001, 0x00010017, "3.1(1.23)"}, DecodeCase{0, 0, "0.0(0.0)"},
                      // Decimal halves stop at the first letter: 000A gives 0, 1A05 gives 1.
                      DecodeCase{0x000A1A05, 0x00100000, "0.1(10.0)"},
                      // The build half is 16-bit signed hexadecimal.
                      DecodeCase{0x00080000, 0x00058000, "8.0(5.-32768)"},
                      DecodeCase{0x00080000, 0x0005FFFF, "8.0(5.-1)"}));

TEST(HostVersion, ReadFromTheRegistryWithMissingValuesAsZero) {
    auto hive = platform::makeMemoryRegistry();
    platform::CodePage codePage(1252);
    RegistryAPI registry(*hive, codePage);
    // Not even the key exists yet, and still the read gives zeros instead of an error.
    EXPECT_EQ(ReadHostVersion(registry).Text, "0.0(0.0)");

    hive->createKey("Software\\Tarnwick");
    hive->setValue("Software\\Tarnwick", platform::RegValue::dword("Version Number", 0x00040000));
    hive->setValue("Software\\Tarnwick", platform::RegValue::dword("Build Number", 0x00040123));
    const HostVersion v = ReadHostVersion(registry);
    EXPECT_EQ(v.Major, 4);
    EXPECT_EQ(v.Minor, 0);
    EXPECT_EQ(v.Rev, 4);
    EXPECT_EQ(v.Build, 291);
}

TEST(HostVersion, AtLeastComparesFieldByFieldAsSignedNumbers) {
    const auto at = [](std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d) {
        HostVersion v;
        v.Major = a;
        v.Minor = b;
        v.Rev = c;
        v.Build = d;
        return v;
    };
    EXPECT_TRUE(IsHostVersionAtLeast(at(4, 0, 3, 70), 4, 0, 3, 70));
    // Rev 4 is above 3 and settles the answer, so Build 0 against 70 no longer counts.
    EXPECT_TRUE(IsHostVersionAtLeast(at(4, 0, 4, 0), 4, 0, 3, 70));
    EXPECT_FALSE(IsHostVersionAtLeast(at(4, 0, 3, 69), 4, 0, 3, 70));
    // Major decides first: the high later fields cannot make up for 3 against 4.
    EXPECT_FALSE(IsHostVersionAtLeast(at(3, 9, 9, 999), 4, 0, 3, 70));
    // Build is signed, so -1 is below 0. Read as unsigned it would be 65535 and pass.
    EXPECT_FALSE(IsHostVersionAtLeast(at(5, 0, 0, -1), 5, 0, 0, 0));
}

} // namespace
