// The mailbox list and the subscriber database built before a message backup.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "ravenhold/messages/subscriber_table.h"
#include "tests/ravenhold/messages/messages_fixture.h"
#include "tests/support/temp_machine.h"

namespace messages_test {
namespace {

using testing_support::readHostFile;
using testing_support::writeHostFile;

constexpr const char* kJsmith = "cn=jsmith,cn=Recipients,ou=SITE,o=ORG";

class SubscriberTableTest : public MessagesFixture {
protected:
    bool build() { return ravenhold::BuildSubscriberTable(*program_, kTarget); }
    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string list() const { return readHostFile(programFile("Mailboxes.txt")); }
};

TEST_F(SubscriberTableTest, ListsSubscribersOfTypeOneWithAddressesOfFiveCharactersOrMore) {
    hostDatabase({
        {"jsmith", "{01}", kJsmith, 1, {}},
        {"four", "{02}", "cn=x", 1, {}},         // 4 characters: skipped
        {"five", "{03}", "cn=xy", 1, {}},        // 5 characters: converted (and fails to cut)
        {"operator", "{04}", kJsmith, 0, {}},    // not a subscriber of type 1
        {"nobody", "{05}", std::nullopt, 1, {}}, // no address
        {"mjones", "{06}", "CN=mjones,CN=Recipients,OU=SITE,O=ORG", 1, {}},
    });
    templateDatabase();
    startWithLog();
    ASSERT_TRUE(build());

    EXPECT_EQ(
        list(),
        "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith\r\n/cn=xy///\r\n/O=ORG/OU=SITE/CN=Recipients/CN=mjones\r\n");
    EXPECT_EQ(
        rows(programFile("SubscriberInfo.mdb"), "Subscribers"),
        (std::vector<std::string>{"jsmith|/o=ORG/ou=SITE/cn=Recipients/cn=jsmith|{01}", "five|/cn=xy///|{03}",
                                  "mjones|/O=ORG/OU=SITE/CN=Recipients/CN=mjones|{06}"}));
    // The copy in the target is the working copy.
    EXPECT_EQ(readHostFile(target("SubscriberInfo.mdb")), readHostFile(programFile("SubscriberInfo.mdb")));
    const std::vector<std::string> expected = {
        "    Building subscriber table of MailboxDNs",
        "        Attempting to connect to Access using connection "
        "string:Provider=Microsoft.Jet.OLEDB.4.0;Data "
        "Source=C:\\Program Files\\Tarnwick\\Ravenhold\\SubscriberInfo.mdb",
        "        Attempting to connect to SQL table with string=Driver={SQL Server};server=;database=KovraDb",
        "    skipping :four",
        "(error) in strFormatMailboxDNString:Invalid procedure call or argument",
        "    strRawAddressID=cn=xy",
        "(error) in strFormatMailboxDNString:Invalid procedure call or argument",
        "    strRawAddressID=cn=xy",
        "(error) in strFormatMailboxDNString:Invalid procedure call or argument",
        "    strRawAddressID=cn=xy",
        "    skipping :operator",
        "    skipping :nobody",
        "    finished building subscriber table and mailboxes.txt file",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(ui_.boxes.empty());
}

// Exchange 5.5 names mailboxes without quotes; the other back ends keep them, in the list and the
// database alike.
TEST_F(SubscriberTableTest, QuotesAreDroppedForExchange55Only) {
    const std::string quoted = "cn=obrien,cn=\"Field, Staff\",cn=Recipients,ou=SITE,o=ORG";
    for (const auto& [backEnd, dn] : std::vector<std::pair<int, std::string>>{
             {0, "/o=ORG/ou=SITE/cn=Field, Staff,cn=Recipients/cn=obrien"},
             {1, "/o=ORG/ou=SITE/cn=\"Field, Staff\",cn=Recipients/cn=obrien"}}) {
        hostDatabase({{"obrien", "{07}", quoted, 1, {}}});
        templateDatabase();
        startWithLog().BackEndType = static_cast<std::int16_t>(backEnd);
        ASSERT_TRUE(build());
        EXPECT_EQ(list(), dn + "\r\n") << backEnd;
        EXPECT_EQ(rows(programFile("SubscriberInfo.mdb"), "Subscribers"),
                  std::vector<std::string>{"obrien|" + dn + "|{07}"})
            << backEnd;
    }
}

// The list is written in the system's code page (1252 here). A mailbox name it cannot hold would
// be best-fitted into another subscriber's ("łukasz" into "lukasz") or into "?": such a subscriber
// is an error line naming it and its first such character, and is neither listed nor stored. A
// name the code page holds, accents and all, is listed in it.
TEST_F(SubscriberTableTest, NamesTheCodePageCannotHoldAreErrorsNotListed) {
    const auto address = [](const std::string& alias) {
        return "cn=" + alias + ",cn=Recipients,ou=SITE,o=ORG";
    };
    const auto dn = [](const std::string& alias) { return "/o=ORG/ou=SITE/cn=Recipients/cn=" + alias; };
    hostDatabase({
        {"lukasz", "{01}", address("lukasz"), 1, {}},
        {"\xC5\x82ukasz", "{02}", address("\xC5\x82ukasz"), 1, {}},
        {"\xC3\xA9lodie", "{03}", address("\xC3\xA9lodie"), 1, {}},
        {"wang", "{04}", address("w\xC3\xA1ng\xE7\x8E\x8B"), 1, {}},
    });
    templateDatabase();
    startWithLog();
    ASSERT_TRUE(build());

    EXPECT_EQ(list(), dn("lukasz") + "\r\n" + dn("\xE9lodie") + "\r\n");
    EXPECT_EQ(rows(programFile("SubscriberInfo.mdb"), "Subscribers"),
              (std::vector<std::string>{"lukasz|" + dn("lukasz") + "|{01}",
                                        "\xC3\xA9lodie|" + dn("\xC3\xA9lodie") + "|{03}"}));
    for (const std::string& line :
         {"(error) the mailbox name of subscriber \xC5\x82ukasz ({02}) holds U+0142, which the system's code "
          "page cannot hold; its messages are not backed up:" +
              dn("\xC5\x82ukasz"),
          "(error) the mailbox name of subscriber wang ({04}) holds U+738B, which the system's code page "
          "cannot hold; its messages are not backed up:" +
              dn("w\xC3\xA1ng\xE7\x8E\x8B")}) {
        EXPECT_TRUE(logged(line)) << line;
    }
}

// Nobody to list: an empty list and a database without rows, and the export goes on.
TEST_F(SubscriberTableTest, NoSubscriberGivesAnEmptyListAndAnEmptyDatabase) {
    hostDatabase({{"operator", "{04}", kJsmith, 0, {}}});
    templateDatabase();
    writeHostFile(programFile("Mailboxes.txt"), "/o=OLD/cn=old\r\n");
    chmod(programFile("Mailboxes.txt").c_str(), 0444);
    writeHostFile(target("SubscriberInfo.mdb"), "old");
    startWithLog();
    ASSERT_TRUE(build());
    EXPECT_TRUE(std::filesystem::exists(programFile("Mailboxes.txt")));
    EXPECT_EQ(list(), "");
    EXPECT_TRUE(rows(target("SubscriberInfo.mdb"), "Subscribers").empty());
}

// Files of an earlier run are replaced, never added to.
TEST_F(SubscriberTableTest, EarlierFilesAreReplaced) {
    hostDatabase({{"jsmith", "{01}", kJsmith, 1, {}}});
    templateDatabase();
    startWithLog();
    ASSERT_TRUE(build());
    ASSERT_TRUE(build());
    EXPECT_EQ(list(), "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith\r\n");
    EXPECT_EQ(rows(programFile("SubscriberInfo.mdb"), "Subscribers").size(), 1u);
    EXPECT_EQ(rows(target("SubscriberInfo.mdb"), "Subscribers").size(), 1u);
}

TEST_F(SubscriberTableTest, MissingTemplateLeavesTheMessageBackupOut) {
    hostDatabase({{"jsmith", "{01}", kJsmith, 1, {}}});
    startWithLog();
    EXPECT_FALSE(build());
    ASSERT_EQ(ui_.boxTexts().size(), 1u);
    EXPECT_EQ(ui_.boxTexts()[0],
              "Error, could not find 'EmptyDB.MDB' file in installation directory!  Skipping "
              "message backup sequence.");
    EXPECT_EQ(lines.back(),
              "(error) could not find 'Emptydb.mdb' file in the installation directory.  Skipping "
              "message backup sequence.");
    EXPECT_FALSE(std::filesystem::exists(programFile("Mailboxes.txt")));
}

// A template that is not a database, or a host database that cannot be reached: two message boxes
// and one error line; nothing is listed.
TEST_F(SubscriberTableTest, DatabasesThatCannotBeOpenedLeaveTheMessageBackupOut) {
    for (const bool brokenTemplate : {true, false}) {
        if (brokenTemplate) {
            hostDatabase({{"jsmith", "{01}", kJsmith, 1, {}}});
            writeHostFile(programFile("EmptyDB.mdb"), std::string(2048, 'x'));
        } else {
            std::filesystem::remove(temp_.dir() / "sql" / "KovraDB.sqlite");
            std::filesystem::remove(programFile("EmptyDB.mdb"));
            templateDatabase();
        }
        ui_.boxes.clear();
        startWithLog();
        EXPECT_FALSE(build()) << brokenTemplate;
        ASSERT_EQ(ui_.boxes.size(), 2u) << brokenTemplate;
        EXPECT_EQ(ui_.boxes[0].text,
                  "Error connection to local subscriber database.  Make sure MDAC 2.5 or later is "
                  "installed and that the 'EmptyDB.MDB' file is installed properly.");
        EXPECT_EQ(ui_.boxes[0].style, ravenhold::ui::vbCritical);
        EXPECT_EQ(ui_.boxes[1].text, "Messages will not be backed up, but all other Kovra data will be.");
        EXPECT_EQ(lines.back(),
                  "(error) could not open database to store subscriber MailboxDN values.  Skipping "
                  "message backup sequence.");
        EXPECT_FALSE(std::filesystem::exists(target("SubscriberInfo.mdb")));
    }
}

// A subscriber database in the target that may not be replaced: its line, and the list still stands.
TEST_F(SubscriberTableTest, ReadOnlyTargetDatabaseIsAnErrorLineOnly) {
    hostDatabase({{"jsmith", "{01}", kJsmith, 1, {}}});
    templateDatabase();
    writeHostFile(target("SubscriberInfo.mdb"), "old");
    chmod(target("SubscriberInfo.mdb").c_str(), 0444);
    startWithLog();
    EXPECT_TRUE(build());
    EXPECT_EQ(lines.back(), "(error) in BuildSubscriberTable routine:Permission denied number= 70");
    EXPECT_EQ(readHostFile(target("SubscriberInfo.mdb")), "old");
    EXPECT_EQ(list(), "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith\r\n");
}

} // namespace
} // namespace messages_test
