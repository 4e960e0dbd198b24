// The demo mail server's mailboxes: voice messages as the voice-mail server leaves them in a
// subscriber's mailbox, built with VMime (a text part and the recording as a WAV attachment).

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include "tools/provision/demo_host.h"

namespace provision {

namespace fs = std::filesystem;

namespace {

// The day, hour and minute become the Date header, in March 2008 GMT; seconds and pitch are handed
// to toneWav for the recording.
struct VoiceMessage {
    const char* folder; // "" for the Inbox, else the Maildir++ folder name
    const char* caller;
    int day;
    int hour;
    int minute;
    double seconds;
    double pitch;
};

// The alias serves twice, as the mailbox's folder in the tree and as the local part of its
// address. The name is UTF-8, so letters outside ASCII are written as byte escapes.
struct Mailbox {
    const char* alias;
    const char* name;
    std::vector<VoiceMessage> messages;
};

// The listed demo subscribers but tgarcia, whose mailbox the mail server lacks.
const std::vector<Mailbox> kMailboxes = {
    {"jsmith",
     "John Smith",
     {{"", "5551234", 14, 8, 2, 1.2, 440},
      {"", "2102", 14, 9, 30, 0.8, 494},
      {"", "5559876", 15, 16, 45, 1.5, 523},
      {"Sent Items", "2103", 13, 11, 5, 0.6, 587},
      {"Deleted Items", "5550000", 10, 7, 55, 0.5, 392}}},
    {"mjones", "Mary Jones", {{"", "2101", 14, 10, 12, 0.9, 466}, {"", "5554321", 15, 13, 0, 1.1, 415}}},
    {"pwilliams", "Peter Williams", {{"", "5552468", 12, 15, 20, 0.7, 349}}},
    {"abrown",
     "Anna Brown",
     {{"", "2104", 13, 9, 1, 1.0, 440}, {"Deleted Items", "5551357", 11, 17, 40, 0.4, 330}}},
    {"kmueller", "Klaus M\xc3\xbcller", {{"", "2106", 15, 8, 15, 1.3, 370}}},
    {"obrien",
     "Sean O'Brien",
     {{"", "5558642", 14, 12, 0, 0.9, 392}, {"Sent Items", "2101", 14, 12, 5, 0.5, 440}}},
};

// Also creates the parent folders, which lets an empty string produce an empty marker file.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Returns the finished message as text, ready to be stored as one Maildir file. The builder
// collects sender, recipient, subject, text and attachment, and construct turns them into a
// message.
std::string voiceMessage(const Mailbox& box, const VoiceMessage& m) {
    vmime::messageBuilder builder;
    builder.setExpeditor(vmime::mailbox(vmime::text("Kovra Voice Mail"), "voicemail@corp.example.com"));
    builder.getRecipients().appendAddress(vmime::make_shared<vmime::mailbox>(
        vmime::text(box.name, vmime::charsets::UTF_8), std::string(box.alias) + "@corp.example.com"));
    builder.setSubject(vmime::text(std::string("Voice message from ") + m.caller));
    // Holds as long as the caller is plain ASCII, since it is inserted into this text.
    builder.getTextPart()->setCharset(vmime::charsets::US_ASCII);
    builder.getTextPart()->setText(
        vmime::make_shared<vmime::stringContentHandler>(std::string("You received a voice message from ") +
                                                        m.caller + ".\r\nThe recording is attached.\r\n"));
    builder.appendAttachment(vmime::make_shared<vmime::defaultAttachment>(
        vmime::make_shared<vmime::stringContentHandler>(toneWav(m.pitch, m.seconds)),
        vmime::mediaType("audio/wav"), vmime::text("Voice message"), vmime::word("VoiceMessage.wav")));
    std::shared_ptr<vmime::message> message = builder.construct();
    // Set on the constructed message so that the date comes from the table and not from the time
    // of the run: day 14, hour 8, minute 2 gives 14 March 2008, 08:02 GMT.
    message->getHeader()->Date()->setValue(
        vmime::datetime(2008, 3, m.day, m.hour, m.minute, 0, vmime::datetime::GMT));
    return message->generate();
}

} // namespace

void writeDemoMailStore(const fs::path& tree) {
    // VMime needs a platform handler before it is used; the flag keeps a second call of this
    // function from installing it again.
    static std::once_flag once;
    std::call_once(once, [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
    int delivery = 0;
    for (const Mailbox& box : kMailboxes) {
        const fs::path mailbox = tree / box.alias;
        // The empty name is the Inbox, which in Maildir++ is the mailbox folder itself; other
        // folders lie beside its cur, new and tmp with a leading dot. All three are made even for
        // mailboxes without messages in them.
        for (const char* folder : {"", ".Sent Items", ".Deleted Items"}) {
            for (const char* sub : {"cur", "new", "tmp"}) {
                fs::create_directories(mailbox / folder / sub);
            }
            // Maildir++ marks a sub-folder with this empty file; the Inbox gets none.
            if (*folder != '\0') {
                writeFile(mailbox / folder / "maildirfolder", "");
            }
        }
        for (const VoiceMessage& m : box.messages) {
            // Counts across all mailboxes, so no two names in the tree are equal. The first
            // message is 1205485200.M1P100.KOVRA1:2,S, and each later one is an hour further on,
            // independent of its Date header.
            ++delivery;
            // Maildir names: delivery time, a unique part, the host; ":2,S" marks a message seen.
            const std::string name = std::to_string(1205481600 + delivery * 3600) + ".M" +
                                     std::to_string(delivery) + "P100.KOVRA1:2,S";
            // Adds the dot that the table leaves out. A folder name used there must also be in the
            // list above, or it would get only cur, without new, tmp and the marker.
            const fs::path folder = *m.folder == '\0' ? mailbox : mailbox / ("." + std::string(m.folder));
            // Goes straight into cur, since a name with flags belongs there and not in new.
            writeFile(folder / "cur" / name, voiceMessage(box, m));
        }
    }
}

} // namespace provision
