// Fuzz target: any bytes as the files of one entry of the machine's personal certificate store
// (certificate.pem, key.pem, properties.ini, friendly-name.txt) and the certificate backup password
// file: the five parts of the input, cut at "====" lines. The store either lists the entry or
// refuses it with "Path/File access error" naming it; a listed certificate is checked against the
// trusted roots and, when its key may be exported, exported as a PKCS #12 file; the password is
// either read or refused with "Permission denied". The first part is also read as a DER certificate.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/certificates/certificate_store.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"

namespace {

namespace fs = std::filesystem;
namespace certs = platform::certificates;

void requireStoreError(const platform::Error& e) {
    fuzz::require(e.number() == platform::kPathFileAccessError, "a damaged entry is a file access error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFolder scratch;
    static const platform::MachineConfig config = [] {
        fuzz::writeFile(scratch.path() / "machine.ini",
                        "[certificates]\nbackup_password_file=password.txt\n");
        fs::create_directories(scratch.path() / "certificates" / "Root");
        return platform::MachineConfig::load(scratch.path());
    }();
    const std::vector<std::string> input = fuzz::parts(fuzz::text(data, size), 5);
    const fs::path entry = scratch.path() / "certificates" / "My" / "entry";
    fs::remove_all(entry);
    const char* const names[] = {"certificate.pem", "key.pem", "properties.ini", "friendly-name.txt"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == 0 || !input[i].empty()) {
            fuzz::writeFile(entry / names[i], input[i]);
        }
    }
    fuzz::writeFile(scratch.path() / "password.txt", input[4]);
    ::chmod((scratch.path() / "password.txt").c_str(), 0600);

    const auto store = certs::makeCertificateStore(config);
    const auto now = std::chrono::system_clock::now();
    std::vector<certs::Certificate> listed;
    try {
        std::vector<platform::Error> unreadable;
        listed = store->certificates(certs::kPersonalStore, unreadable);
        // One entry: listed, named unreadable, or (archived) neither; never both.
        fuzz::require(listed.size() + unreadable.size() <= 1, "the entry is listed or named unreadable once");
        for (const platform::Error& e : unreadable) {
            requireStoreError(e);
        }
    } catch (const platform::Error& e) {
        requireStoreError(e);
    }
    for (const certs::Certificate& certificate : listed) {
        fuzz::require(!certificate.der.empty(), "a listed certificate has its DER form");
        try {
            (void)store->isValid(certificate, now);
        } catch (const platform::Error& e) {
            requireStoreError(e);
        }
        if (certificate.hasPrivateKey && certificate.exportable) {
            try {
                fuzz::require(!store->exportPkcs12(listed, "fuzz", true).empty(), "an export has bytes");
            } catch (const platform::Error& e) {
                fuzz::require(e.number() == platform::kPathFileAccessError ||
                                  e.number() == platform::kOutOfMemory,
                              "a key that cannot be read or packed is a clear error");
            }
        }
    }

    certs::Certificate der;
    der.store = certs::kPersonalStore;
    der.entry = "der";
    der.der = input[0];
    try {
        (void)store->isValid(der, now);
    } catch (const platform::Error& e) {
        requireStoreError(e);
    }

    try {
        const std::optional<std::string> password = store->backupPassword();
        fuzz::require(password.has_value(), "a named password file gives a password");
    } catch (const platform::Error& e) {
        fuzz::require(e.number() == platform::kPermissionDenied, "an unusable password file is refused");
    }
    return 0;
}
