/*
 * Checks the mapping, comparison and search of text without regard to letter case, and the numbers
 * and descriptions that errors carry.
 */
#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"

using namespace platform;

TEST(Text, CaseMappingCoversAsciiAndLatin1) {
    EXPECT_EQ(toUpper("KovraDBBackUp.sql"), "KOVRADBBACKUP.SQL");
    EXPECT_EQ(toLower("Ärger Ö"), "ärger ö");
    EXPECT_EQ(toUpper("straße"), "STRAßE"); // ß has no single capital in Latin-1
    EXPECT_TRUE(equalsNoCase("KovraDBBackUp.sql", "KovraDBBackup.SQL"));
    EXPECT_TRUE(equalsNoCase("ÉTÉ", "été"));
    EXPECT_FALSE(equalsNoCase("abc", "abcd"));
    // Without case, "c" sorts before "d"; a plain byte comparison would put "a" after "A" and give
    // the opposite sign.
    EXPECT_LT(compareNoCase("abc", "ABD"), 0);
}

TEST(Text, FindNoCase) {
    // The index is 3 for the drive, 5 for "Jobs\" and 7 for "Nightly".
    EXPECT_EQ(findNoCase("C:\\Jobs\\NightlySilentBackup", "silent"), 15u);
    EXPECT_EQ(findNoCase("abc", "x"), std::string_view::npos);
    EXPECT_TRUE(containsNoCase("x (ERROR) y", "(error)"));
}

TEST(Errors, StandardDescriptions) {
    EXPECT_EQ(Error(53).description(), "File not found");
    EXPECT_EQ(Error(76).description(), "Path not found");
    EXPECT_EQ(Error(70).description(), "Permission denied");
    EXPECT_EQ(Error(1001, "Unable to create the registry key").description(),
              "Unable to create the registry key");
    // With the second argument true, ENOENT becomes 76, the missing path, and not 53.
    EXPECT_EQ(errorFromErrno(ENOENT, true).number(), 76);
    EXPECT_EQ(errorFromErrno(ENOSPC).number(), 61);
}
