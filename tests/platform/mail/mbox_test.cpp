// Mail folders as mboxrd files: what the writer quotes, the reader takes away again, and the
// reader finds the messages of files that mail clients and older exports wrote.

#include "platform/mail/mbox.h"

#include <gtest/gtest.h>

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

} // namespace
