#pragma once
// The directory settings of a machine: machine.ini's [directory] section.
//
//   [directory]
//   server = dc1.example.test:389   ; the domain controller (host or host:port); absent: DNS SRV
//   dns_domain = example.test       ; the domain's DNS name (needed for SRV look-ups and bare
//                                   ; account names)
//   netbios_domain = EXAMPLE        ; the NetBIOS domain name; absent: read from the directory
//   account = vornsvc               ; the account the programs run as: a sAMAccountName (bound as
//                                   ; account@dns_domain), a user principal name, DOMAIN\account
//                                   ; or a distinguished name
//   secret_file = /etc/ravenhold/vornsvc.secret
//                                   ; its password, the first line of the file; the file must be
//                                   ; readable by its owner only
//   sasl = GSSAPI                   ; instead of account/secret_file: a SASL bind with the user's
//                                   ; Kerberos credentials
//   start_tls = yes                 ; StartTLS before binding (default no)
//   tls_ca_file = /etc/ssl/dc.pem   ; certificates to verify the controller with (StartTLS)
//   timeout = 10                    ; seconds for connecting and for each operation (default 10)
//   local_administrator = auto      ; whether the process counts as a local administrator of this
//                                   ; computer: auto (effective user root), yes, no
//
// Relative paths are relative to the machine directory.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/machine_config.h"
#include "platform/core/secret_file.h"

namespace platform::directory {

struct DirectorySettings {
    std::string serverHost; // empty: find one through DNS
    int serverPort = 389;
    std::string dnsDomain;
    std::string netbiosDomain; // empty: read from the directory
    std::string account;
    std::filesystem::path secretFile;
    std::string saslMechanism; // empty: simple bind with account and secret
    bool startTls = false;
    std::filesystem::path tlsCaFile;
    int timeoutSeconds = 10;
    std::optional<bool> localAdministrator; // nullopt: effective user root

    // Set by load when the settings cannot be used; every directory operation then fails with the
    // configuration error status. Never holds the secret.
    std::string error;

    // Reads the [directory] section. Never throws: a malformed value (port, time-out, Boolean), an
    // account without secret_file or sasl, or both, is recorded in `error`. The secret file is
    // checked when the secret is read (readSecret), not here.
    static DirectorySettings load(const MachineConfig& config);
};

// The password file is read with platform::readSecret (platform/core/secret_file.h).
using platform::readSecret;

} // namespace platform::directory
