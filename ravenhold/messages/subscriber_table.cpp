#include "ravenhold/messages/subscriber_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/core/error.h"
#include "platform/sql/local_database.h"
#include "platform/sql/sql_server.h"
#include "platform/text/codepage.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/messages/mailbox_dn.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/host_database.h"

namespace ravenhold {

namespace {

namespace sql = platform::sql;

constexpr const char* kJetConnectionPrefix = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
constexpr const char* kSubscribersTable = "Subscribers";

// A number as the log writes it: a blank before it unless it is negative.
std::string numberText(long n) {
    return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

// The first character of `text` that `codePage` does not hold, as "U+0142" (the log itself is
// written in the code page, so the character could not show there as it is).
std::string firstCharacterNotHeld(const platform::CodePage& codePage, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
        const std::string_view character = text.substr(at, end - at);
        if (!codePage.holds(character)) {
            // The code point of a UTF-8 sequence: the lead byte's low bits, six more per
            // continuation byte.
            const auto lead = static_cast<unsigned char>(character[0]);
            const int leadBits = character.size() == 1 ? 7 : 7 - static_cast<int>(character.size());
            std::uint32_t code = lead & ((1u << std::max(leadBits, 0)) - 1);
            for (const char c : character.substr(1)) {
                code = (code << 6) | (static_cast<unsigned char>(c) & 0x3Fu);
            }
            char text4[16];
            std::snprintf(text4, sizeof text4, "U+%04X", static_cast<unsigned>(code));
            return text4;
        }
        at = end;
    }
    return "a character";
}

class SubscriberTableBuilder {
public:
    SubscriberTableBuilder(Program& program, std::string target)
        : program_(program), target_(std::move(target)), folder_(program.programFolder() + "\\") {}

    bool build();

private:
    void log(const std::string& text) {
        AttemptQuietly([&] { program_.log().WriteLogLine(text, true); });
    }
    // The routine's own line for a failure from the mailbox list on.
    void report(const platform::Error& e) {
        log("(error) in BuildSubscriberTable routine:" + e.description() +
            " number=" + numberText(e.number()));
    }
    template <class Statement> bool attempt(Statement&& statement) {
        return Attempt(std::forward<Statement>(statement), [this](const platform::Error& e) { report(e); });
    }
    void messageBox(int message, int style) {
        AttemptQuietly([&] {
            program_.ui().messageBox(program_.localisation().mymyLoadString(message), style, kProgramName);
        });
    }
    void listSubscriber(const sql::Rows& row);
    // The list's lines are gathered and written in blocks (converted to the code page a block at a
    // time); a failed write is reported when its block is written.
    void writeListBlock();

    Program& program_;
    std::string target_;
    std::string folder_; // the program folder with its final backslash
    std::unique_ptr<sql::LocalTable> table_;
    std::unique_ptr<platform::OpenFile> list_;
    std::string pendingLines_;
};

constexpr std::size_t kListBlock = 64 * 1024;

void SubscriberTableBuilder::writeListBlock() {
    if (pendingLines_.empty()) {
        return;
    }
    attempt([&] {
        if (!list_) {
            platform::raise(platform::kBadFileNameOrNumber);
        }
        list_->write(program_.machine().codePage().toAnsi(pendingLines_));
    });
    pendingLines_.clear();
}

bool SubscriberTableBuilder::build() {
    platform::FileSystem& files = program_.machine().files();
    const std::string working = folder_ + kSubscriberDatabaseFile;
    log("    Building subscriber table of MailboxDNs");
    AttemptQuietly([&] {
        if (files.fileExists(working)) {
            files.deleteFile(working, true);
        }
    });
    if (!files.fileExists(folder_ + kSubscriberTemplateFile)) {
        messageBox(40, ui::vbOKOnly);
        log("(error) could not find 'Emptydb.mdb' file in the installation directory.  Skipping message "
            "backup "
            "sequence.");
        return false;
    }
    // A failed copy shows up as the failure to open the working copy.
    AttemptQuietly([&] { files.copyFile(folder_ + kSubscriberTemplateFile, working, true); });

    std::unique_ptr<sql::Connection> host;
    std::unique_ptr<sql::Rows> rows;
    const bool opened = AttemptQuietly([&] {
        const std::string connection = kJetConnectionPrefix + working;
        log("        Attempting to connect to Access using connection string:" + connection);
        table_ = program_.machine().localDatabases().openTable(connection, kSubscribersTable);
        log("        Attempting to connect to SQL table with string=" + std::string(kHostDatabaseConnection));
        host = program_.sqlServer().openConnection(kHostDatabaseConnection);
        rows = host->execute(kSubscribersQuery);
    });
    if (!opened) {
        messageBox(39, ui::vbCritical);
        messageBox(55, ui::vbOKOnly);
        log("(error) could not open database to store subscriber MailboxDN values.  Skipping message backup "
            "sequence.");
        table_.reset(); // nothing was added: the working copy stays as the template left it
        return false;
    }

    const std::string listFile = folder_ + kMailboxListFile;
    attempt([&] {
        if (files.fileExists(listFile)) {
            files.deleteFile(listFile, true);
        }
    });
    attempt([&] { list_ = files.open(listFile, platform::OpenMode::Write); });

    // A cursor that fails to answer or to move ends the list after its line, so that the loop can
    // never repeat a row for ever.
    for (;;) {
        bool atEnd = true;
        if (!attempt([&] { atEnd = rows->eof(); }) || atEnd) {
            break;
        }
        listSubscriber(*rows);
        if (!attempt([&] { rows->moveNext(); })) {
            break;
        }
    }

    log("    finished building subscriber table and mailboxes.txt file");
    writeListBlock();
    attempt([&] {
        if (!list_) {
            platform::raise(platform::kBadFileNameOrNumber);
        }
        list_->close();
    });
    list_.reset();
    attempt([&] { table_->close(); });
    table_.reset();
    rows.reset();
    host.reset();
    attempt([&] { files.copyFile(working, target_ + kSubscriberDatabaseFile, true); });
    return true;
}

void SubscriberTableBuilder::listSubscriber(const sql::Rows& row) {
    sql::Value alias;
    sql::Value objectId;
    sql::Value address;
    std::optional<bool> listed;
    attempt([&] {
        alias = row.field("Alias");
        objectId = row.field("SubscriberObjectID");
        address = row.field("AddressID");
        const sql::Value type = row.field("SubscriberType");
        listed = !type.isNull() && type.number() == 1 && !address.isNull() && Len(address.text()) >= 5;
    });
    if (!listed.has_value()) {
        return; // the row could not be read; its line is written
    }
    if (!*listed) {
        log("    skipping :" + alias.textOr(""));
        return;
    }
    const std::string rawAddress = address.text();
    std::string dn;
    attempt(
        [&] { dn = strFormatMailboxDNString(rawAddress, [this](const std::string& line) { log(line); }); });
    if (Len(dn) < 2) {
        log("(error) no properly formatted MailboxDN string could be derived from:" + rawAddress);
        return;
    }
    if (program_.BackEndType == 0) {
        // Exchange 5.5 names its mailboxes without quotes.
        std::erase(dn, '"');
    }
    // Written in the code page, a name it cannot hold would be best-fitted into another
    // subscriber's name ("łukasz" into "lukasz") or into "?", and the export would take the wrong
    // mailbox, or none, for this one.
    const platform::CodePage& codePage = program_.machine().codePage();
    if (!codePage.holds(dn)) {
        log("(error) the mailbox name of subscriber " + alias.textOr("") + " (" + objectId.textOr("") +
            ") holds " + firstCharacterNotHeld(codePage, dn) +
            ", which the system's code page cannot hold; its messages are not backed up:" + dn);
        return;
    }
    attempt([&] {
        table_->addRow(
            {{"Alias", alias}, {"OldMailboxDN", sql::Value(dn)}, {"SubscriberObjectID", objectId}});
    });
    pendingLines_ += dn + "\r\n";
    if (pendingLines_.size() >= kListBlock) {
        writeListBlock();
    }
}

} // namespace

bool BuildSubscriberTable(Program& program, const std::string& target) {
    SubscriberTableBuilder builder(program, target);
    return builder.build();
}

} // namespace ravenhold
