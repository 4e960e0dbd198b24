// Mailbox names for the export program's list: the leaf-first address of the host database turned
// root first, and what an address without its markers gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravenhold/messages/mailbox_dn.h"

namespace {

using ravenhold::strFormatMailboxDNString;

struct Case {
    const char* address;
    const char* dn;
    std::vector<std::string> lines;
};

std::vector<std::string> failed(int times, const std::string& address, const std::string& description) {
    std::vector<std::string> lines;
    for (int i = 0; i < times; ++i) {
        lines.push_back("(error) in strFormatMailboxDNString:" + description);
        lines.push_back("    strRawAddressID=" + address);
    }
    return lines;
}

class MailboxDnTest : public ::testing::TestWithParam<Case> {};

TEST_P(MailboxDnTest, ConvertsAndLogs) {
    const Case& c = GetParam();
    std::vector<std::string> lines;
    EXPECT_EQ(strFormatMailboxDNString(c.address, [&](const std::string& l) { lines.push_back(l); }), c.dn);
    EXPECT_EQ(lines, c.lines);
}

const std::string kInvalidCall = "Invalid procedure call or argument";

INSTANTIATE_TEST_SUITE_P(
    Addresses, MailboxDnTest,
    ::testing::Values(
        Case{"cn=jsmith,cn=Recipients,ou=SITE,o=ORG", "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith", {}},
        // Markers in another letter case are found; the parts keep the address's case.
        Case{"CN=jsmith,CN=Recipients,OU=SITE,O=ORG", "/O=ORG/OU=SITE/CN=Recipients/CN=jsmith", {}},
        // Only the first ",cn=" cuts the leaf: the further levels stay together.
        Case{"cn=jsmith,cn=Sub,cn=Recipients,ou=SITE,o=ORG",
             "/o=ORG/ou=SITE/cn=Sub,cn=Recipients/cn=jsmith",
             {}},
        // A second ",o=" in the organisation part belongs to it.
        Case{"cn=a,cn=Recipients,ou=SITE,o=ORG,o=Parent", "/o=ORG,o=Parent/ou=SITE/cn=Recipients/cn=a", {}},
        // Quotes and blanks stay as they are.
        Case{"cn=obrien,cn=\"Field, Staff\",cn=Recipients,ou=SITE,o=ORG",
             "/o=ORG/ou=SITE/cn=\"Field, Staff\",cn=Recipients/cn=obrien",
             {}},
        // 3 characters: too short; 4: converted, and without markers every cut fails.
        Case{"abc", "", {"(error) empty string passed to strFormatMailboxDNString function"}},
        Case{"", "", {"(error) empty string passed to strFormatMailboxDNString function"}},
        Case{"abcd", "/abcd///", failed(3, "abcd", kInvalidCall)},
        Case{"jsmith-mailbox", "/jsmith-mailbox///", failed(3, "jsmith-mailbox", kInvalidCall)},
        // The site marker missing: the middle part fails, and the site part is cut from the start.
        Case{"cn=jsmith,cn=Recipients,o=ORG", "/o=ORG/cn=jsmith,cn=Recipients//cn=jsmith",
             failed(1, "cn=jsmith,cn=Recipients,o=ORG", kInvalidCall)}));

// Positions are 16-bit numbers: a marker beyond position 32767 cannot be held.
TEST(MailboxDnLongAddress, MarkerBeyondThePositionLimitFails) {
    const std::string address = "cn=" + std::string(33000, 'x') + ",cn=Recipients,ou=SITE,o=ORG";
    std::vector<std::string> lines;
    const std::string dn =
        strFormatMailboxDNString(address, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "(error) in strFormatMailboxDNString:Overflow");
    EXPECT_GE(dn.size(), 2u);
}

} // namespace
