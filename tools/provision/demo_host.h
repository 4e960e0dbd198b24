#pragma once
// The demo Kovra host server laid into a machine directory: its registry branches, its folders and
// files, the program folder and saved backup options.

#include <filesystem>
#include <string>

namespace provision {

struct DemoOptions {
    std::filesystem::path machineDir; // must not exist yet, or be empty
    // The built program folder to install, with the stand-ins that ship beside the program (may be
    // empty: not installed).
    std::filesystem::path programDir;
};

// The folder of the demo mail server's Maildir tree, relative to the machine folder.
inline constexpr const char* kMailStoreFolder = "mail/EXCH1";

// Writes the whole machine. Throws std::runtime_error with a message for the user on failure.
void provisionDemoMachine(const DemoOptions& options);

// Windows name of the program folder inside the demo machine.
inline constexpr const char* kProgramFolder = "C:\\Program Files\\Tarnwick\\Ravenhold";
// Windows name of the saved backup target (on the machine's second drive).
inline constexpr const char* kBackupTarget = "D:\\KovraBackup\\";

// A small PCM WAV file (8 kHz, mono, 16 bit): a tone of the given pitch and length.
std::string toneWav(double hertz, double seconds);

// The demo subscribers' mailboxes in a Maildir tree: a few voice messages each (multipart MIME with
// a WAV attachment, as the voice-mail server stores them) in the Inbox, some in "Sent Items" and
// "Deleted Items"; one subscriber (tgarcia) has no mailbox, so that an export reports a failure.
void writeDemoMailStore(const std::filesystem::path& tree);

} // namespace provision
