#pragma once
// Puts certificates into the machine's stores, as importing one does on Windows, and makes the
// certificates themselves (a certification authority and the certificates it issues): the machine
// provisioner lays its demo certificates down with these, and tests their stores.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/machine_config.h"

namespace platform::certificates {

// A certificate and its private key, both PEM.
struct IssuedCertificate {
    std::string certificatePem;
    std::string keyPem;
};

struct CertificateRequest {
    // The subject's parts in the order they are encoded, least specific first ({"C", "US"}, {"O",
    // ...}, {"CN", ...}).
    std::vector<std::pair<std::string, std::string>> subject;
    long serial = 1;
    std::chrono::system_clock::time_point validFrom;
    std::chrono::system_clock::time_point validTo;
    bool authority = false; // may issue certificates (basic constraints CA)
};

// A new key (EC P-256) and its certificate, signed by `issuer` or, without one, by itself. Raises
// platform::Error 7 when OpenSSL fails.
IssuedCertificate issueCertificate(const CertificateRequest& request,
                                   const IssuedCertificate* issuer = nullptr);

// What the store records beside a certificate.
struct StoreProperties {
    std::optional<std::string> friendlyName;
    bool exportable = true;
    bool archived = false;
    bool withKey = true; // store the private key too
};

// Adds the certificate as entry `entry` of store `store` (created when missing), replacing an
// entry of that name. The key file is readable by its owner only. Raises platform::Error when a
// file cannot be written.
void addToStore(const MachineConfig& config, std::string_view store, std::string_view entry,
                const IssuedCertificate& certificate, const StoreProperties& properties);

// Puts every certificate of a PKCS #12 file (as exportPkcs12 writes it) into store `store`, each with
// its private key (exportable again) and its friendly name, as importing the file on Windows does. A
// certificate the store already holds replaces its entry; a new one gets the entry "restored-" and
// the first eight bytes of its SHA-256 in hexadecimal. Returns how many certificates were imported.
// Raises platform::Error 7 when the file cannot be read with `password` (wrong password, damaged
// file), and when an entry cannot be written.
int importPkcs12(const MachineConfig& config, std::string_view store, std::string_view pkcs12,
                 std::string_view password);

// The folder of the stores (machine.ini [certificates] store), absolute.
std::filesystem::path storeRootOf(const MachineConfig& config);

} // namespace platform::certificates
