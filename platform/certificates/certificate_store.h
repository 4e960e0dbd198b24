#pragma once
// The machine's certificate stores: the local machine's personal store "My", which holds X.509
// certificates with their private keys, and the trusted root certification authorities "Root",
// against which a certificate's chain is verified. Certificates leave the store as PKCS #12 files.
//
// On disk (machine.ini [certificates], relative paths relative to the machine directory):
//
//   [certificates]
//   store = certificates              ; the folder of the stores (default "certificates")
//   backup_password_file = <file>     ; the program's CertificateBackupPassword: the first line of
//                                     ; a file readable by its owner only; absent: the program's default
//
//   <store>/My/<entry>/certificate.pem   the certificate (PEM)
//                      key.pem           its private key (PEM, owner-only, without a pass
//                                        phrase); absent: none
//                      friendly-name.txt its friendly name, UTF-8, the whole file (a final line
//                                        end left out); absent: none
//                      properties.ini    [properties] exportable = yes|no   (default no)
//                                                     archived = yes|no     (default no)
//   <store>/Root/<entry>/certificate.pem
//
// Store and entry names are matched without regard to letter case; a store lists its entries in
// the order of their names. OpenSSL reads every certificate and key and writes the PKCS #12 files.
//
// Threads: none of these objects takes a lock; each is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"

namespace platform::certificates {

// The error of an export that would have to include a private key that may not be exported
// (0x80880301, shown as a negative number as COM status codes are).
inline constexpr long kPrivateKeyNotExportable = static_cast<long>(static_cast<std::int32_t>(0x80880301u));
inline constexpr const char* kPrivateKeyNotExportableText = "The private key is not exportable.";

// The two stores the programs use.
inline constexpr const char* kPersonalStore = "My";
inline constexpr const char* kTrustedRootStore = "Root";

// One certificate of a store, with what its store records about it.
struct Certificate {
    std::string store;                       // the store it was read from ("My")
    std::string entry;                       // its entry in the store
    std::string der;                         // the certificate, DER
    std::optional<std::string> friendlyName; // the friendly-name property; none when absent
    bool hasPrivateKey = false;
    bool exportable = false; // its private key may be exported
    bool archived = false;   // never set in a listing of the store (see certificates())

    // Read from the certificate by OpenSSL.
    std::string subjectName;  // "CN=..., OU=..., O=..., C=..." (most specific first)
    std::string issuerName;   // the same form
    std::string serialNumber; // upper-case hexadecimal, two digits a byte
    std::chrono::system_clock::time_point validFrom;
    std::chrono::system_clock::time_point validTo;
};

class CertificateStore {
public:
    virtual ~CertificateStore() = default;

    // The certificates of the local machine's store `store`, in the store's order. An archived
    // certificate is not listed: the store is open as the program opens it, without the archived
    // ones. A store that is not there (no folder of the stores, or none of that name) holds no
    // certificate. An entry that cannot be read (its certificate or properties missing, unreadable
    // or damaged, as in an entry left half-written) costs only itself: it is left out and its
    // error, 75 "Path/File access error" with a description naming the entry and what is wrong
    // with it (never a host path), is added to `unreadable`. Raises 70 "Permission denied" when the
    // store cannot be listed, 75 when its place holds something else than a folder; nothing is
    // listed then.
    virtual std::vector<Certificate> certificates(std::string_view store, std::vector<Error>& unreadable) = 0;

    // Whether the certificate's chain verifies, at `at`, up to a certificate of the trusted root
    // store (the personal store's certificates may serve as intermediates): false when it does
    // not (unknown issuer, bad signature, outside its validity). A missing root store trusts
    // nothing. Raises 75 when the certificate itself cannot be read.
    virtual bool isValid(const Certificate& certificate, std::chrono::system_clock::time_point at) = 0;

    // The certificates, each with its private key and its friendly name, as the bytes of one
    // PKCS #12 file protected by `password` (keys and certificates encrypted with AES-256-CBC under
    // PBKDF2, a SHA-256 MAC). A certificate without a private key goes in alone. When a selected
    // key may not be exported: `leaveOutNonExportable` false raises kPrivateKeyNotExportable;
    // true leaves those certificates out (the file may then hold none). Raises 75 naming the
    // entry when a key cannot be read (a key protected by a pass phrase among them: no pass phrase
    // is ever asked for, so an unattended run never waits for a person), 7 when OpenSSL fails to
    // build the file.
    virtual std::string exportPkcs12(const std::vector<Certificate>& certificates, std::string_view password,
                                     bool leaveOutNonExportable) = 0;

    // The password for exported certificate files (the program's CertificateBackupPassword) from
    // the owner-only file that [certificates] backup_password_file names; nullopt when no file is
    // named. Raises 70 "Permission denied" when the file is missing, unreadable, empty or readable
    // by others than its owner, with a description that names the file and the reason (what to
    // mend); the password never appears in an error.
    virtual std::optional<std::string> backupPassword() = 0;
};

// The stores of the machine, as described above.
std::unique_ptr<CertificateStore> makeCertificateStore(const MachineConfig& config);

// Forwards every call to another store; tests derive from it to inject faults in one call.
class CertificateStoreWrapper : public CertificateStore {
public:
    explicit CertificateStoreWrapper(CertificateStore& target) : target_(target) {}
    std::vector<Certificate> certificates(std::string_view store, std::vector<Error>& unreadable) override {
        return target_.certificates(store, unreadable);
    }
    bool isValid(const Certificate& certificate, std::chrono::system_clock::time_point at) override {
        return target_.isValid(certificate, at);
    }
    std::string exportPkcs12(const std::vector<Certificate>& certificates, std::string_view password,
                             bool leaveOutNonExportable) override {
        return target_.exportPkcs12(certificates, password, leaveOutNonExportable);
    }
    std::optional<std::string> backupPassword() override { return target_.backupPassword(); }

protected:
    CertificateStore& target_;
};

} // namespace platform::certificates
