/*
 * Finds the host server's certificates in the personal store and exports them into one PKCS #12
 * file, reporting through the log. InfoSetup must succeed before bCertificatesPresent can answer
 * true, since open_ is the only state the two share; DoExportCommand does not look at open_ and
 * lists the store itself. An export selects the certificates, reads the password, writes the file
 * and then describes each chosen certificate in the log. Each stage runs inside Attempt, so a
 * failure becomes an error line and does not reach the caller as an exception.
 */
#include "ravenhold/certificates/cert_stuff.h"

#include <algorithm>
#include <optional>

#include "platform/machine.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/log/error_line.h"

namespace ravenhold {

namespace certs = platform::certificates;

namespace {

constexpr const char* kModule = "modCertificateStuff";

constexpr const char* kInfoSetupAdvice =
    ".  Failed to determine if any Kovra certificates are found in the local certificate store.  Check "
    "CAPICOM functionality on this sytem - the option to include security certificates in the backup will "
    "not be enabled.";
constexpr const char* kNoCertificates = "(warning) no certificates found on the local system for backup";
constexpr const char* kNotExportable = "(error) one or more certificates were marked as non exportable - "
                                       "those certificates will not be included in the backup";

std::string errorLine(const platform::Error& e, std::string_view procedure) {
    return CommonErrorLine("(error):", e, procedure, OwnerKind::Module, kModule);
}

std::string trueFalse(bool value) {
    return value ? "True" : "False";
}

} // namespace

bool IsHostServerCertificate(const certs::Certificate& certificate) {
    if (!certificate.friendlyName) {
        return false;
    }
    const std::string& name = *certificate.friendlyName;
    // The names are searched for as substrings, so text before or after them in the friendly name
    // does not matter.
    return name.find(kConfidentialMessagingCertificate) != std::string::npos ||
           name.find(kConnectionInteropCertificate) != std::string::npos;
}

CertificateStuff::CertificateStuff(platform::Machine& machine, BackupLog& log)
    : machine_(machine), log_(log) {}

void CertificateStuff::log(const std::string& text) {
    log_.WriteLogLine(text, true);
}

void CertificateStuff::InfoSetup(const std::function<void(const std::string&)>& report) {
    // Only a successful opening sets the flag, so a call after a failed one tries again.
    if (open_) {
        return;
    }
    Attempt(
        [&] {
            // An entry that cannot be read does not keep the store from opening; the export names it.
            std::vector<platform::Error> unreadable;
            // The returned list is dropped: the call only finds out whether the store can be
            // listed, and a throw here skips setting open_.
            machine_.certificateStore().certificates(certs::kPersonalStore, unreadable);
            open_ = true;
        },
        [&](const platform::Error& e) { report(errorLine(e, "InfoSetup") + kInfoSetupAdvice); });
}

bool CertificateStuff::bCertificatesPresent() {
    bool present = false;
    if (!open_) {
        return present;
    }
    // When listing throws, `present` is still false and becomes the answer without any report.
    AttemptQuietly([&] {
        std::vector<platform::Error> unreadable;
        for (const certs::Certificate& c :
             machine_.certificateStore().certificates(certs::kPersonalStore, unreadable)) {
            if (IsHostServerCertificate(c)) {
                present = true;
                // Leaves the lambda only; the method then returns `present`.
                return;
            }
        }
    });
    return present;
}

std::vector<certs::Certificate> CertificateStuff::selected(std::vector<platform::Error>& unreadable) {
    std::vector<certs::Certificate> chosen;
    for (certs::Certificate& c :
         machine_.certificateStore().certificates(certs::kPersonalStore, unreadable)) {
        // A store holds a certificate once, however many of the names its friendly name holds.
        if (IsHostServerCertificate(c)) {
            chosen.push_back(std::move(c));
        }
    }
    return chosen;
}

bool CertificateStuff::DoExportCommand(const std::string& targetPath) {
    const auto report = [&](const platform::Error& e) { log(errorLine(e, "DoExportCommand")); };
    const std::string fileName = targetPath + std::string(kCertificateBackupFile);

    std::vector<certs::Certificate> chosen;
    std::vector<platform::Error> unreadable;
    // `chosen` is assigned only when selected returns, so a store that cannot be listed leaves it
    // empty: the log then gets the error line followed by the no-certificates warning.
    Attempt([&] { chosen = selected(unreadable); }, report);
    // An entry that cannot be read may be one of the host server's: each is an error of the run,
    // and the certificates that can be read are still exported.
    for (const platform::Error& e : unreadable) {
        report(e);
    }
    const std::size_t n = chosen.size();
    if (n == 0) {
        log(kNoCertificates);
        return false;
    }

    // The password is read where it is kept; without it no file is written at all, rather than
    // one that anybody could open.
    std::optional<std::string> password;
    Attempt(
        [&] {
            // The default applies when the store answers that no password is set. A read that
            // throws is different: `password` stays empty and the export below is skipped.
            password = machine_.certificateStore().backupPassword().value_or(
                std::string(kDefaultCertificateBackupPassword));
        },
        report);
    bool written = false;
    if (password) {
        const auto save = [&](bool leaveOutNonExportable) {
            const std::string bytes =
                machine_.certificateStore().exportPkcs12(chosen, *password, leaveOutNonExportable);
            machine_.files().writeAll(fileName, bytes);
            // Set only after writeAll has returned, so a failure in either the export or the write
            // leaves the result false.
            written = true;
        };
        // The first try includes every chosen certificate; only the not-exportable error leads to
        // a second. With three chosen and one of them not exportable, the first save throws,
        // kNotExportable is logged, and the second save writes the file without that one.
        Attempt([&] { save(false); },
                [&](const platform::Error& e) {
                    if (e.number() != certs::kPrivateKeyNotExportable) {
                        report(e);
                        return;
                    }
                    log(kNotExportable);
                    // Needs an Attempt of its own because it runs inside the reporter of the outer
                    // one, where a new exception would no longer be caught.
                    Attempt([&] { save(true); }, report);
                });
        std::fill(password->begin(), password->end(), '\0');
    }

    // Lists every chosen certificate whether or not the file was written, including those left out
    // as not exportable. The index is shown from 1, so the first of three reads "1 of 3".
    for (std::size_t i = 0; i < n; ++i) {
        DisplayCertificate(chosen[i], "=== Export Certificate Data " + std::to_string(i + 1) + " of " +
                                          std::to_string(n) + " ===");
    }
    return written;
}

void CertificateStuff::DisplayCertificate(const certs::Certificate& certificate, const std::string& title) {
    const auto report = [&](const platform::Error& e) { log(errorLine(e, "DisplayCertificate")); };
    // Takes a function rather than a finished string so that building the text also happens inside
    // Attempt; a date that cannot be formatted then costs its own line and no other.
    const auto line = [&](const std::function<std::string()>& text) {
        Attempt([&] { log(text()); }, report);
    };
    const auto date = [&](std::chrono::system_clock::time_point t) {
        // Validity times are turned into local time before being formatted, so the log shows them
        // by the machine's own clock settings.
        return machine_.formats().generalDate(machine_.clock().toLocal(t));
    };
    line([&] { return title; });
    line([] { return std::string(); });
    line([&] { return "      Simple name = " + certificate.subjectName; });
    line([&] { return "      Issuer Name: " + certificate.issuerName; });
    line([&] { return "      Serial Number: " + certificate.serialNumber; });
    line([&] { return "      Not Before: " + date(certificate.validFrom); });
    line([&] { return "      Not After: " + date(certificate.validTo); });
    line([&] {
        // Validity is judged at the moment this line is written, not at the time of the export.
        return "      IsValid: " +
               trueFalse(machine_.certificateStore().isValid(certificate, machine_.clock().now()));
    });
    line([&] { return "      Archived: " + trueFalse(certificate.archived); });
    line([] { return std::string(); });
}

} // namespace ravenhold
