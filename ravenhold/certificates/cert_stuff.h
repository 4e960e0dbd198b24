#pragma once
// The host server's certificates (module modCertificateStuff): the X.509 certificates with private
// keys that it uses for confidential messaging and for networking with another messaging server,
// kept in the local machine's personal store. Start-up opens the store once (InfoSetup) and asks
// whether any of them is there (bCertificatesPresent), so that the certificate option is offered
// only then; a run that includes certificates exports them, keys and all, into one
// password-protected PKCS #12 file "certBackup" in the target and lists each in the log
// (DoExportCommand).
//
// A certificate is the host server's when its friendly name contains one of the two names below,
// compared with letter case; a certificate without a friendly name never is. The store stays open
// for the program's life and is read afresh each time it is asked.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/certificates/certificate_store.h"

namespace platform {
class Machine;
}

namespace ravenhold {

class BackupLog;

// The names that mark the host server's certificates, inside their friendly names.
inline constexpr std::string_view kConfidentialMessagingCertificate =
    "Halvex Kovra Confidential Messaging Certificate";
inline constexpr std::string_view kConnectionInteropCertificate = "Kovra Connection Interop Certificate";

// The default of CertificateBackupPassword, the password that protects "certBackup" and with which
// the restore side opens it. An installation sets its own in the machine's owner-only password file.
inline constexpr std::string_view kDefaultCertificateBackupPassword = "KMw617254pQZh";

// The name of the exported file, glued to the target directory.
inline constexpr std::string_view kCertificateBackupFile = "certBackup";

// Whether the friendly name marks one of the host server's certificates.
bool IsHostServerCertificate(const platform::certificates::Certificate& certificate);

class CertificateStuff {
public:
    // `log` receives the lines of the export; the machine gives the store, the files, the clock
    // and the regional formats.
    CertificateStuff(platform::Machine& machine, BackupLog& log);

    // Opens the local machine's personal store (once; later calls keep it open). A machine without
    // the store has no certificates, and an entry that cannot be read does not keep the store from
    // opening. When it cannot be opened (it cannot be listed), `report` is handed the message for the user
    // ("(error):N (description) in procedure InfoSetup of Module modCertificateStuff.  Failed to determine
    // ..."), and bCertificatesPresent answers false from then on.
    void InfoSetup(const std::function<void(const std::string&)>& report);
    bool isOpen() const { return open_; }

    // Whether the open store holds at least one of the host server's certificates. Failures are
    // passed over: the answer is then false unless a match was found before.
    bool bCertificatesPresent();

    // Exports the host server's certificates into `targetPath` + "certBackup" (the target ends
    // with a backslash) and lists each in the log. With a private key that may not be exported
    // the file is written once more without those certificates, after an error line. Each entry
    // of the store that cannot be read is an error line naming it, and the others are exported.
    // Reports only through the log; nothing stops it. Returns whether it wrote the file: when it
    // did not, whatever lies under that name is not this run's.
    bool DoExportCommand(const std::string& targetPath);

    // The ten lines describing one certificate, each stamped; a line that fails gives an error
    // line and the others are still written.
    void DisplayCertificate(const platform::certificates::Certificate& certificate, const std::string& title);

private:
    void log(const std::string& text);
    // The host server's certificates of the open store, each once, in the store's order; the
    // errors of the entries that cannot be read are added to `unreadable`.
    std::vector<platform::certificates::Certificate> selected(std::vector<platform::Error>& unreadable);

    platform::Machine& machine_;
    BackupLog& log_;
    bool open_ = false;
};

} // namespace ravenhold
