/*
 * Checks the program's own table of messages and the two helpers for the address of the tools
 * site. OwnMessageText looks a number up in the table and, for rows that name the site, puts the
 * given host between the row's text and its tail. UsableToolsSiteAddress decides whether a stored
 * address may be used, and HostNameOfAddress cuts the host out of an address.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/localisation/tools_site.h"

using namespace ravenhold;

TEST(MessageCatalogue, RowsAreInAscendingOrderWithoutGaps) {
    // The lookup searches by halves: an unordered or doubled row would hide messages.
    const auto rows = MessageCatalogue();
    // The number has to be changed along with the table when a row is added or removed.
    ASSERT_EQ(rows.size(), 110u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Equal numbers fail as well as falling ones. Numbers may be left out, as 23 is.
        EXPECT_LT(rows[i - 1].number, rows[i].number) << "row " << i;
    }
    for (const CatalogueEntry& row : rows) {
        // With the host "h", row 115 must read "... is available on h.  Click OK ...". For a row
        // that does not name the site the host is ignored.
        EXPECT_EQ(OwnMessageText(row.number, "h"),
                  std::string(row.text) + (row.namesToolsSite ? "h" : "") + std::string(row.tail));
    }
}

TEST(MessageCatalogue, TextsKeepBlanksQuotesAndAccessKeys) {
    struct Case {
        int number;
        std::optional<std::string> text;
    };
    // The numbers without a text lie before the first message (-1), in the holes between messages
    // (23, 64, 84, 100) and after 131. A search that stops at the nearest row instead of an exact
    // match would give a neighbour's text for them.
    const Case cases[] = {
        {0,
         " No exMerge backup log generated, exMerge did not run properly and mailboxes were not backed up."},
        {2, " error(s) encountered.  Press OK to view log file now..."},
        {4, "&Delete Task"},
        {19, "Backup complete.  "},
        {72, "The operation can't be undone. Are you sure you want to delete \""},
        {101,
         "The account you are logged in as does not have 'Send as' and 'Recieve as' rights on one or more "
         "message stores that Kovra subscribers are associated with.  The following mailstores failed the "
         "check against this account: "},
        {113,
         "Unable to contact application home page to check for version.  You can access the home page and "
         "check for updated versions of all Halvex Kovra tools by going to tools.example.com"},
        {115, "An updated version of this tool is available on tools.example.com.  Click OK to open the "
              "application home page now"},
        {129, "Automatic backup failed - could not write to destination path:    "},
        {131,
         "You cannot backup messages when running Pelx from an upgrade CD - you can quit setup now and run "
         "Pelx from the Mossvale which will allow you to include messages and then resume the setup."},
        {-1, std::nullopt},
        {23, std::nullopt},
        {64, std::nullopt},
        {84, std::nullopt},
        {100, std::nullopt},
        {132, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnMessageText(c.number, "tools.example.com"), c.text) << c.number;
    }
}

TEST(ToolsSite, UsableStoredAddresses) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://tools.example.com", "https://tools.example.com"},
        {" HTTP://127.0.0.5:8080/ ", "HTTP://127.0.0.5:8080"},
        {"http://tools.example.com//", "http://tools.example.com"},
        {"127.0.0.5:8080", std::nullopt},
        {"tools.example.com", std::nullopt},
        {"ftp://tools.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https://:8080", std::nullopt},
        {"http://tools.example.com:", std::nullopt},
        {"http://tools.example.com:80a", std::nullopt},
        {"https://tools.example.com/downloads", std::nullopt},
        {"https://tools.example.com?x", std::nullopt},
        {"https://tools example.com", std::nullopt},
        {"https://user@tools.example.com", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [value, usable] : cases) {
        // The brackets make empty and blank values visible in a failure message.
        EXPECT_EQ(UsableToolsSiteAddress(value), usable) << "[" << value << "]";
    }
}

// Does not judge the address: a bare "tools.example.com", which UsableToolsSiteAddress refuses,
// comes back unchanged, and an empty address gives an empty host. Scheme, port and final slash are
// dropped.
TEST(ToolsSite, HostNameOfAddress) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://tools.example.com", "tools.example.com"},
        {"https://tools.example.com/", "tools.example.com"},
        {"http://127.0.0.1:8080", "127.0.0.1"},
        {"tools.example.com", "tools.example.com"},
        {"", ""},
        {std::string(kDefaultToolsSiteAddress), "tools.halvex.example"},
    };
    for (const auto& [address, host] : cases) {
        EXPECT_EQ(HostNameOfAddress(address), host) << address;
    }
}
