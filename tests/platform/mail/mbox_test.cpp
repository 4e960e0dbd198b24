// Mail folders as mboxrd files: what the writer quotes, the reader takes away again, and the
// reader finds the messages of files that mail clients and older exports wrote; the "From " line's
// time, and the flags as "Status:" and "X-Status:" headers.

#include "platform/mail/mbox.h"

#include "platform/mail/mail_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Messages = std::vector<std::string>;

TEST(Mbox, MessagesComeBackAsTheyWereWritten) {
    const std::vector<Messages> cases = {
        {"Subject: a\n\nbody\n"},
        {"Subject: a\n\nFrom the caller\n", "Subject: b\n\n>From quoted\n>>From twice\n"},
        {"Subject: crlf\r\n\r\nFrom here\r\n.\r\n"},
        {"Subject: blank lines\n\n\n\nend\n\n"},
        {"\n", "Subject: c\n\nFrom\nFrom:x\n>From\n"},
        {"Subject: binary\n\n" + std::string("\0\xff\x01", 3) + "\n"},
    };
    for (const Messages& messages : cases) {
        std::string file;
        for (const std::string& m : messages) {
            platform::appendMboxrd(file, m, "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n");
        }
        EXPECT_EQ(platform::mboxMessages(file), messages) << file;
    }
}

TEST(Mbox, WriterQuotesOnlyTheLinesThatNeedIt) {
    std::string file;
    platform::appendMboxrd(file, "a\nFrom b\n>From c\nFrom: d\nx From e", "From X\n");
    EXPECT_EQ(file, "From X\na\n>From b\n>>From c\nFrom: d\nx From e\n\n");
}

TEST(Mbox, ReaderFindsTheMessagesOfOtherFiles) {
    struct Case {
        const char* name;
        std::string file;
        Messages messages;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"text before the first message", "junk\nmore\nFrom X\nm\n\n", {"m\n"}},
        {"no blank line at the end", "From X\nm\nFrom Y\nn", {"m", "n"}},
        {"empty message", "From X\nFrom Y\nn\n\n", {"", "n\n"}},
        {"no messages at all", "just text\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::mboxMessages(c.file), c.messages) << c.name;
    }
}

TEST(Mbox, ReaderStreamsOneMessageAtATime) {
    std::istringstream in("From X\nfirst\n\nFrom Y\nsecond\n\n");
    platform::MboxReader reader(in);
    std::string message;
    ASSERT_TRUE(reader.next(message));
    EXPECT_EQ(message, "first\n");
    ASSERT_TRUE(reader.next(message));
    EXPECT_EQ(message, "second\n");
    EXPECT_FALSE(reader.next(message));
    EXPECT_FALSE(reader.next(message));
}

TEST(Mbox, ReaderGivesEachMessagesFromLine) {
    std::istringstream in(
        "From A Thu Mar 13 09:00:00 2008\r\nfirst\n\nFrom B Fri Mar 14 10:00:00 2008\nsecond\n");
    platform::MboxReader reader(in);
    std::string message;
    ASSERT_TRUE(reader.next(message));
    EXPECT_EQ(reader.fromLine(), "From A Thu Mar 13 09:00:00 2008");
    ASSERT_TRUE(reader.next(message));
    EXPECT_EQ(reader.fromLine(), "From B Fri Mar 14 10:00:00 2008");
}

// The "From " line is written from the message's time, in UTC, and read back to the same time.
TEST(Mbox, FromLineCarriesTheMessagesTime) {
    const std::pair<std::int64_t, const char*> written[] = {
        {1205398800, "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n"},
        {1228319107, "From MAILER-DAEMON Wed Dec  3 15:45:07 2008\n"},
        {951782400, "From MAILER-DAEMON Tue Feb 29 00:00:00 2000\n"},
        {0, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n"},
    };
    for (const auto& [time, line] : written) {
        EXPECT_EQ(platform::mboxFromLine(time), line) << time;
        if (time != 0) {
            EXPECT_EQ(platform::mboxFromLineTime(std::string_view(line).substr(0, std::strlen(line) - 1)),
                      time);
        }
    }
    // Lines that carry no time.
    for (const char* line :
         {"From MAILER-DAEMON", "From ", "Subject: x", "From x Thu Mar 13 2008", "From x 13:00"}) {
        EXPECT_EQ(platform::mboxFromLineTime(line), 0) << line;
    }

    const std::pair<const char*, std::int64_t> dated[] = {
        {"Date: Thu, 13 Mar 2008 09:00:00 +0000\n\nx", 1205398800},
        {"Subject: a\r\nDATE: Thu, 13 Mar 2008 10:00:00 +0100 (CET)\r\n\r\nx", 1205398800},
        {"Date: 13 Mar 2008 04:30 -0430\n", 1205398800},
        {"Date: Thu, 13 Mar 08 09:00:00 GMT\n", 1205398800},
        {"Subject: no date\n\nDate: Thu, 13 Mar 2008 09:00:00 +0000\n", 0},
        {"Date: yesterday\n", 0},
        {"", 0},
    };
    for (const auto& [message, time] : dated) {
        EXPECT_EQ(platform::dateHeaderTime(message), time) << message;
    }
}

// Every combination of flags goes into the headers and comes back, and the message is then what it
// was, whatever its line ends and header.
TEST(Mbox, StatusHeadersCarryEveryFlagCombination) {
    const std::vector<std::string> messages = {
        "From: a@example.com\nSubject: x\n\nbody\nStatus: RO\n",
        "Subject: crlf\r\n\r\nbody\r\n",
        "Subject: no body\n",
        "no header at all",
        "\nbody only\n",
        "",
    };
    for (const std::string& message : messages) {
        for (unsigned flags = 0; flags <= platform::kAllMessageFlags; ++flags) {
            std::string carried = platform::withStatusHeaders(message, flags);
            EXPECT_EQ(carried == message, flags == 0) << message << flags;
            EXPECT_EQ(platform::takeStatusHeaders(carried), flags) << message;
            EXPECT_EQ(carried, message) << flags;
        }
    }
    // As mail clients write them: at the end of the header, in the message's line ends.
    EXPECT_EQ(platform::withStatusHeaders("Subject: x\r\n\r\nb", platform::kFlagSeen | platform::kFlagOld |
                                                                     platform::kFlagAnswered |
                                                                     platform::kFlagDeleted),
              "Subject: x\r\nStatus: RO\r\nX-Status: AD\r\n\r\nb");
    // Headers the message had are replaced; folded ones go whole; letters not known are passed over.
    EXPECT_EQ(platform::withStatusHeaders("Status: U\nX-Status: F\n  T\nSubject: x\n\nStatus: RO\n",
                                          platform::kFlagSeen),
              "Subject: x\nStatus: R\n\nStatus: RO\n");
    std::string client = "status: OR\nSubject: x\nX-Status: FTAQ\n\nb";
    EXPECT_EQ(platform::takeStatusHeaders(client),
              unsigned{platform::kAllMessageFlags & ~platform::kFlagDeleted});
    EXPECT_EQ(client, "Subject: x\n\nb");
}

} // namespace
