// The Maildir store: a mailbox's folders, its messages as stored and oldest first, the messages
// added back by a restore, and the mailboxes it refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/machine_config.h"
#include "platform/mail/mail_store.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::writeHostFile;

// Checks the Maildir store from both sides: a test lays out folders and message files on disk by
// hand and reads them through the store, or adds messages through the store and inspects the files
// that result. The fixture gives each test its own machine directory, with a configuration that
// points one mail server at the tree the helpers write to. Stores are opened either through that
// configuration or straight on the tree. The last tests leave Maildir and check how opening a
// store by server name fails, including the conditions on an IMAP secret file.
class MaildirStoreTest : public ::testing::Test {
protected:
    MaildirStoreTest() : machine_("[mailstore EXCH1]\nmaildir = mail/EXCH1\n") {}

    // Must stay in step with the "maildir" line given to the constructor, which is relative to the
    // machine's directory. If the two differ, a store opened through the configuration looks at
    // another place than the helpers write to.
    fs::path tree() const { return machine_.dir() / "mail" / "EXCH1"; }
    // A folder of a mailbox ("" the Inbox) with its Maildir++ marks.
    void folder(const std::string& mailbox, const std::string& name) const {
        // The dot is put in front here, so callers pass "Inbox.Projects" and get ".Inbox.Projects"
        // directly under the mailbox. Maildir++ keeps sub-folders flat, with dots between the
        // levels, rather than nesting directories.
        const fs::path dir = name.empty() ? tree() / mailbox : tree() / mailbox / ("." + name);
        for (const char* sub : {"cur", "new", "tmp"}) {
            fs::create_directories(dir / sub);
        }
        if (!name.empty()) {
            writeHostFile(dir / "maildirfolder", "");
        }
    }
    // Puts a message in place under exactly the given file name, so a test controls the time, the
    // unique part and the flags that the store sees. The folder is created on the way; a repeated
    // call for the same folder does no harm, because directories that exist are left alone.
    void deliver(const std::string& mailbox, const std::string& name, const std::string& file,
                 const std::string& bytes, const char* sub = "cur") const {
        folder(mailbox, name);
        writeHostFile((name.empty() ? tree() / mailbox : tree() / mailbox / ("." + name)) / sub / file,
                      bytes);
    }
    // Collects the message bytes in the order the store hands them over, so comparing the result
    // checks order as well as content. Errors of the store pass straight through, which the
    // EXPECT_THROW checks rely on.
    std::vector<std::string> read(platform::MailStore& store, const std::string& mailbox,
                                  const std::string& f) {
        std::vector<std::string> messages;
        store.readMessages(mailbox, f, [&](const platform::MailMessage& m) { messages.push_back(m.bytes); });
        return messages;
    }

    testing_support::TempMachine machine_;
};

TEST_F(MaildirStoreTest, FoldersAndMessagesAsStored) {
    // The explicit length is needed because the text contains a NUL, at which a plain literal
    // would end: 10 characters of header, 4 for the two line ends, the NUL, the 0xff byte and 2
    // for the last line end make 18. CRLF, NUL and non-ASCII bytes must all come back unchanged.
    const std::string binary = std::string("Subject: x\r\n\r\n\0\xff\r\n", 18);
    // Written before the message with the lower number, so that the order in which files were
    // created cannot pass for the right one.
    deliver("jsmith", "", "1200000002.M2.host:2,S", "Subject: second\n\nb\n");
    deliver("jsmith", "", "1200000001.M1.host:2,S", binary);
    deliver("jsmith", "", "1200000003.M3.host", "Subject: new\n\nc\n", "new");
    deliver("jsmith", "Sent Items", "1200000004.M4.host:2,S", "Subject: sent\n\nd\n");
    deliver("jsmith", "Inbox.Projects", "1200000005.M5.host:2,S", "Subject: project\n\ne\n");
    folder("jsmith", "Deleted Items");

    // The section is spelled "EXCH1"; the server name is looked up without regard to case.
    const auto store = platform::openMailStore(machine_.config(), "exch1");
    // The Inbox leads and the rest follow by name, which puts "Deleted Items" ahead of
    // "Inbox/Projects". The dot on disk has become a slash.
    EXPECT_EQ(store->folders("jsmith"),
              (std::vector<std::string>{"Inbox", "Deleted Items", "Inbox/Projects", "Sent Items"}));
    // Messages from "cur" and "new" form one sequence, ordered by the number that begins the file
    // name: 1200000001, 1200000002, 1200000003.
    EXPECT_EQ(read(*store, "jsmith", "Inbox"),
              (std::vector<std::string>{binary, "Subject: second\n\nb\n", "Subject: new\n\nc\n"}));
    EXPECT_EQ(read(*store, "jsmith", "Inbox/Projects"), std::vector<std::string>{"Subject: project\n\ne\n"});
    // A folder that exists but holds nothing reads as empty, unlike a missing one, which is an
    // error.
    EXPECT_TRUE(read(*store, "jsmith", "Deleted Items").empty());
}

// A mailbox with its Inbox only.
TEST_F(MaildirStoreTest, MailboxWithoutFurtherFolders) {
    deliver("mjones", "", "1200000001.M1.host:2,S", "Subject: a\n\na\n");
    const auto store = platform::openMaildirStore(tree().string());
    EXPECT_EQ(store->folders("mjones"), std::vector<std::string>{"Inbox"});
    EXPECT_EQ(read(*store, "mjones", "Inbox"), std::vector<std::string>{"Subject: a\n\na\n"});
}

TEST_F(MaildirStoreTest, MissingAndImproperMailboxesAreErrors) {
    deliver("jsmith", "", "1200000001.M1.host:2,S", "Subject: a\n\na\n");
    // A real directory with a "cur" beside the tree, so "../outside" would lead to something that
    // looks like a mailbox if the name were simply appended to the path. Its refusal therefore
    // comes from the name, not from a missing target.
    fs::create_directories(machine_.dir() / "mail" / "outside" / "cur");
    const auto store = platform::openMaildirStore(tree().string());
    // "tgarcia" is a proper name without a mailbox; the others are empty, point at or above the
    // tree itself, or contain a separator of either kind.
    for (const char* mailbox : {"tgarcia", "", ".", "..", "../outside", "a/b", "a\\b"}) {
        EXPECT_THROW(store->folders(mailbox), platform::MailStoreError) << mailbox;
        EXPECT_THROW(read(*store, mailbox, "Inbox"), platform::MailStoreError) << mailbox;
    }
    EXPECT_THROW(read(*store, "jsmith", "No Such Folder"), platform::MailStoreError);
}

// Mailbox names are Windows names: a mailbox is found whatever the letter case of its name, and
// messages added under another spelling go into the mailbox that is there. A name that two
// mailboxes match only so is refused rather than guessed.
TEST_F(MaildirStoreTest, MailboxesAreFoundWithoutRegardToLetterCase) {
    deliver("upper", "", "1200000001.M1.host:2,S", "Subject: a\n\na\n");
    deliver("upper", "Sent Items", "1200000002.M2.host:2,S", "Subject: s\n\ns\n");
    const auto store = platform::openMaildirStore(tree().string());
    for (const char* spelling : {"upper", "Upper", "UPPER"}) {
        EXPECT_EQ(store->folders(spelling), (std::vector<std::string>{"Inbox", "Sent Items"})) << spelling;
        EXPECT_EQ(read(*store, spelling, "Inbox"), std::vector<std::string>{"Subject: a\n\na\n"}) << spelling;
    }
    std::size_t given = 0;
    // The callback fills the message before it decides, and returns true on the first call and
    // false on the second. What it filled in on the call that returned false must not be stored,
    // hence two messages below and not three.
    store->addMessages("UpPeR", "Inbox", [&](platform::MailMessage& m) {
        m.bytes = "Subject: b\n\nb\n";
        return given++ == 0;
    });
    // This check, like the "Twice" and "TWICE" pair below, needs a file system that distinguishes
    // letter case.
    EXPECT_FALSE(fs::exists(tree() / "UpPeR"));
    EXPECT_EQ(read(*store, "upper", "Inbox").size(), 2u);

    deliver("Twice", "", "1200000003.M3.host:2,S", "Subject: t\n\nt\n");
    deliver("TWICE", "", "1200000004.M4.host:2,S", "Subject: T\n\nT\n");
    // An exact match wins even though another mailbox differs only in case; "twice" matches
    // neither exactly and so is ambiguous.
    EXPECT_EQ(read(*store, "Twice", "Inbox"), std::vector<std::string>{"Subject: t\n\nt\n"});
    EXPECT_THROW(store->folders("twice"), platform::MailStoreError);
}

// Messages added to a folder follow the ones there, in the order given; missing mailboxes and
// folders (also those whose names the library encodes) are created; nothing stays in "tmp".
TEST_F(MaildirStoreTest, AddedMessagesFollowInTheOrderGiven) {
    deliver("jsmith", "", "1200000001.M1.host:2,S", "Subject: there\n\na\n");
    const auto store = platform::openMaildirStore(tree().string());
    // Makes a message source that owns its list and its position, so it can be built from a
    // temporary. It returns false once the list is used up, which ends the adding. Assigning a
    // whole new message also puts the flags and delivery time back to their defaults.
    const auto adding = [](std::vector<std::string> messages) {
        return [messages, at = std::size_t{0}](platform::MailMessage& message) mutable {
            if (at == messages.size()) {
                return false;
            }
            message = {messages[at++]};
            return true;
        };
    };
    // Thirty messages added in quick succession will largely share the same second, so the time
    // alone cannot keep them in order. Going past ten also catches a counter compared as text,
    // where 10 would sort before 2.
    std::vector<std::string> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back("Subject: " + std::to_string(i) + "\n\nbody\n");
    }
    // The lower-case "inbox" must mean the Inbox that is there and not start a folder of that
    // name. The return value is the number of messages added.
    EXPECT_EQ(store->addMessages("jsmith", "inbox", adding(many)), many.size());
    std::vector<std::string> inbox{"Subject: there\n\na\n"};
    inbox.insert(inbox.end(), many.begin(), many.end());
    EXPECT_EQ(read(*store, "jsmith", "Inbox"), inbox);

    EXPECT_EQ(store->addMessages("mjones", "Sent Items", adding({"Subject: s\n\n"})), 1u);
    EXPECT_EQ(store->addMessages("mjones", "Inbox/Projects", adding({"Subject: p\n\n"})), 1u);
    // Worked through modified UTF-7: "ü" is the 16-bit unit 00FC, whose bits split into 0, 15 and
    // 48, giving "APw" between "&" and "-". A literal "&" becomes "&-".
    EXPECT_EQ(store->addMessages("mjones", "Entwürfe & R&D", adding({"Subject: n\n\n"})), 1u);
    EXPECT_EQ(store->addMessages("mjones", "Sent Items", adding({})), 0u);
    EXPECT_EQ(store->folders("mjones"),
              (std::vector<std::string>{"Inbox", "Entwürfe & R&D", "Inbox/Projects", "Sent Items"}));
    // Folder names as Dovecot writes them: modified UTF-7.
    EXPECT_TRUE(fs::is_directory(tree() / "mjones" / ".Entw&APw-rfe &- R&-D" / "cur"));
    // Nothing was added to this Inbox, yet it exists and is readable: creating the mailbox for a
    // sub-folder brings the Inbox with it.
    EXPECT_TRUE(read(*store, "mjones", "Inbox").empty());
    EXPECT_EQ(read(*store, "mjones", "Sent Items"), std::vector<std::string>{"Subject: s\n\n"});
    EXPECT_EQ(read(*store, "mjones", "Inbox/Projects"), std::vector<std::string>{"Subject: p\n\n"});
    EXPECT_EQ(read(*store, "mjones", "Entwürfe & R&D"), std::vector<std::string>{"Subject: n\n\n"});
    EXPECT_TRUE(fs::is_regular_file(tree() / "mjones" / ".Sent Items" / "maildirfolder"));
    // Maildir writers build a message in "tmp" and then move it to "cur" or "new". An entry whose
    // parent is "tmp" is thus a delivery that was not completed or not cleaned up; the "tmp"
    // directories themselves do not match.
    for (const auto& e : fs::recursive_directory_iterator(tree())) {
        if (e.path().parent_path().filename() == "tmp") {
            ADD_FAILURE() << "left in tmp: " << e.path();
        }
    }

    // Adding creates missing mailboxes, so an improper name has to be refused outright and not
    // taken for a new one.
    for (const char* mailbox : {"", ".", "..", "a/b"}) {
        EXPECT_THROW(store->addMessages(mailbox, "Inbox", adding({"x"})), platform::MailStoreError)
            << mailbox;
    }
    // Names that Maildir++ cannot hold.
    for (const char* folder : {"v1.5", "Inbox//x", "", "/"}) {
        // The dot separates levels on disk, so "v1.5" would be listed as "v1/5". The others have
        // an empty level or no name at all.
        EXPECT_THROW(store->addMessages("mjones", folder, adding({"x"})), platform::MailStoreError) << folder;
    }
    // A store that cannot be written: a file where the mailbox's folder would be.
    writeHostFile(tree() / "tgarcia", "not a folder");
    // A plain file in the way makes creating directories fail for any user, whereas permission
    // bits would not stop root.
    EXPECT_THROW(store->addMessages("tgarcia", "Inbox", adding({"x"})), platform::MailStoreError);
    EXPECT_THROW(store->folders("tgarcia"), platform::MailboxNotFound);
}

// The Inbox has one name: a sub-folder given below it in any letter case (an IMAP server's
// "INBOX/Projects", an older export's "INBOX.sbd") is written, listed and read as the Inbox's own.
TEST_F(MaildirStoreTest, InboxSubFoldersInAnyLetterCaseLieBelowTheInbox) {
    const auto store = platform::openMaildirStore(tree().string());
    const std::vector<std::string> spellings = {"Inbox/Projects", "INBOX/Projects", "inbox/Projects",
                                                "INBOX/Projects/2008"};
    for (const std::string& folder : spellings) {
        // std::exchange returns the old value, so the source delivers one message: true on the
        // first call, false on the second.
        bool given = false;
        EXPECT_EQ(store->addMessages("jsmith", folder,
                                     [&](platform::MailMessage& message) {
                                         message = {"Subject: " + folder + "\n\n"};
                                         return !std::exchange(given, true);
                                     }),
                  1u)
            << folder;
    }
    EXPECT_EQ(store->folders("jsmith"),
              (std::vector<std::string>{"Inbox", "Inbox/Projects", "Inbox/Projects/2008"}));
    EXPECT_TRUE(fs::is_directory(tree() / "jsmith" / ".Inbox.Projects.2008" / "cur"));
    // Without folding the first level to "Inbox", the other spellings would each have made one of
    // these directories.
    for (const char* stray : {".INBOX.Projects", ".inbox.Projects", ".INBOX.Projects.2008"}) {
        EXPECT_FALSE(fs::exists(tree() / "jsmith" / stray)) << stray;
    }
    for (const char* folder : {"Inbox/Projects", "INBOX/Projects", "inbox/Projects"}) {
        // Three of the four spellings name the same folder, so it holds three messages under any
        // of them. The one in "2008" belongs to the sub-folder and is not counted with its parent.
        EXPECT_EQ(read(*store, "jsmith", folder).size(), 3u) << folder;
    }
}

// Flags and delivery times: read from the file names, folders and times that mail clients leave,
// and written so that every combination reads back as it was added.
TEST_F(MaildirStoreTest, FlagsAndDeliveryTimesComeBackAsAdded) {
    using namespace platform;
    const auto store = openMaildirStore(tree().string());
    // Standing in "cur" gives kFlagOld; the letters add flagged (F), answered (R) and seen (S).
    deliver("jsmith", "", "1200000001.M1.host:2,FRS", "a");
    deliver("jsmith", "", "1200000002.M2.host:2,", "b");
    deliver("jsmith", "", "1200000003.M3.host", "c", "new");
    // D and T become draft and deleted. P and x have no counterpart among the store's flags and
    // are passed over without an error.
    deliver("jsmith", "", "1200000004.M4.host:2,DPTx", "d");
    // The modification time is set apart from the 1200000001 in the name, so the check below shows
    // that the delivery time comes from the file's time and not from its name.
    fs::last_write_time(
        tree() / "jsmith" / "cur" / "1200000001.M1.host:2,FRS",
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1205398800))));
    std::vector<MailMessage> found;
    store->readMessages("jsmith", "Inbox", [&](const MailMessage& m) { found.push_back(m); });
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].flags, unsigned{kFlagOld | kFlagFlagged | kFlagAnswered | kFlagSeen});
    EXPECT_EQ(found[0].delivered, 1205398800);
    EXPECT_EQ(found[1].flags, unsigned{kFlagOld});
    EXPECT_EQ(found[2].flags, 0u);
    EXPECT_EQ(found[3].flags, unsigned{kFlagOld | kFlagDraft | kFlagDeleted});

    std::vector<MailMessage> added;
    // Runs through every value up to and including the full mask, so combinations without kFlagOld
    // but with other flags are covered too. Each message gets its own time, for example 1205398805
    // for flags 5, so a mix-up between messages would show.
    for (unsigned flags = 0; flags <= kAllMessageFlags; ++flags) {
        added.push_back({"Subject: " + std::to_string(flags) + "\n\n", flags, 1205398800 + flags});
    }
    std::size_t at = 0;
    EXPECT_EQ(store->addMessages("mjones", "Inbox",
                                 [&](MailMessage& m) {
                                     if (at == added.size()) {
                                         return false;
                                     }
                                     m = added[at++];
                                     return true;
                                 }),
              added.size());
    std::vector<MailMessage> back;
    store->readMessages("mjones", "Inbox", [&](const MailMessage& m) { back.push_back(m); });
    // Has to stop the test on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(back.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(back[i].bytes, added[i].bytes);
        EXPECT_EQ(back[i].flags, added[i].flags) << i;
        EXPECT_EQ(back[i].delivered, added[i].delivered) << i;
    }
    // As Maildir names them: a new message in "new" (without flags, none are set), an old one in
    // "cur".
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tree() / "mjones")) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file()) {
            // Drops the part of the name that differs from run to run and keeps the directory with
            // the flag suffix: a seen message in "cur" is recorded as "cur:2,S".
            const std::size_t info = name.find(':');
            names.insert(e.path().parent_path().filename().string() +
                         (info == std::string::npos ? "" : name.substr(info)));
        }
    }
    EXPECT_TRUE(names.contains("new")) << testing::PrintToString(names);
    // An old message without other flags still carries the ":2," suffix.
    EXPECT_TRUE(names.contains("cur:2,")) << testing::PrintToString(names);
    // Maildir wants the letters in ASCII order, whatever order the flags have in the mask.
    EXPECT_TRUE(names.contains("cur:2,DFRST")) << testing::PrintToString(names);
}

TEST_F(MaildirStoreTest, ServersWithoutAStoreAreNamed) {
    // Caught by hand and not with EXPECT_THROW because the text matters: it must name the server
    // that was asked for.
    try {
        platform::openMailStore(machine_.config(), "EXCH9");
        FAIL() << "no error";
    } catch (const platform::MailStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("EXCH9"), std::string::npos) << e.what();
    }
    EXPECT_THROW(platform::openMailStore(machine_.config(), ""), platform::MailStoreError);
}

// The administrator's secret of an IMAP store must be readable by its owner only.
TEST_F(MaildirStoreTest, ImapSecretReadableByOthersIsRefused) {
    writeHostFile(machine_.dir() / "secret", "pw\n");
    // Group read alone is enough for a refusal.
    fs::permissions(machine_.dir() / "secret", fs::perms::owner_read | fs::perms::group_read);
    // Written before config() is called below, which must already see the IMAP1 section.
    machine_.writeFile("machine.ini",
                       "[mailstore IMAP1]\nimap = 127.0.0.1:1\naccount = admin\nsecret_file = secret\n");
    try {
        platform::openMailStore(machine_.config(), "IMAP1");
        FAIL() << "no error";
    } catch (const platform::MailStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("owner only"), std::string::npos) << e.what();
        // The error may describe the file but must not quote its content.
        EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos);
    }
    fs::permissions(machine_.dir() / "secret", fs::perms::owner_read);
    // The same file is accepted once only its permissions have changed. No server is started for
    // the configured address, so opening the store must succeed without a connection.
    EXPECT_NO_THROW(platform::openMailStore(machine_.config(), "IMAP1"));
}

// A secret file that is a link is refused, never followed: it may lead to another owner-only file,
// whose first line would go to the server as the password.
TEST_F(MaildirStoreTest, ImapSecretThatIsALinkIsRefused) {
    writeHostFile(machine_.dir() / "other-owners-file", "NotTheSecret\n");
    // The target passes the owner-only condition, so a refusal can only come from "secret" being a
    // link.
    fs::permissions(machine_.dir() / "other-owners-file", fs::perms::owner_read, fs::perm_options::replace);
    fs::create_symlink(machine_.dir() / "other-owners-file", machine_.dir() / "secret");
    machine_.writeFile("machine.ini",
                       "[mailstore IMAP1]\nimap = 127.0.0.1:1\naccount = admin\nsecret_file = secret\n");
    try {
        platform::openMailStore(machine_.config(), "IMAP1");
        FAIL() << "no error";
    } catch (const platform::MailStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
        // The content of the link's target must not reach the error message either.
        EXPECT_EQ(std::string(e.what()).find("NotTheSecret"), std::string::npos);
    }
}

} // namespace
