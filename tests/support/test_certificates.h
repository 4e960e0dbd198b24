#pragma once
// Certificates for tests: a certification authority in a machine's trusted root store and the
// certificates it issues into the personal store, with their friendly names and properties; and
// what `openssl pkcs12 -info` finds in an exported file. Header-only: the tests that use it link
// the platform's certificate stores.

#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/certificates/store_writer.h"
#include "platform/core/machine_config.h"
#include "tests/support/scoped_env.h"

namespace testing_support {

// A point in time given in UTC.
inline std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour = 0,
                                                 int minute = 0, int second = 0) {
    using namespace std::chrono;
    return sys_days(
               year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
           hours(hour) + minutes(minute) + seconds(second);
}

// Every certificate here is valid from 1 January 2005, 12:00 to 1 January 2035, 12:00 (UTC).
class TestCertificates {
public:
    explicit TestCertificates(platform::MachineConfig config) : config_(std::move(config)) {
        root_ = platform::certificates::issueCertificate(
            {.subject = {{"C", "US"}, {"O", "Tarnwick Test"}, {"CN", "Tarnwick Test Root"}},
             .serial = 1,
             .validFrom = utc(2005, 1, 1, 12),
             .validTo = utc(2035, 1, 1, 12),
             .authority = true});
        platform::certificates::StoreProperties rootOnly;
        rootOnly.withKey = false;
        platform::certificates::addToStore(config_, "Root", "test-root", root_, rootOnly);
    }

    // A certificate issued by the root (or, with `selfSigned`, by nobody) into the personal store.
    platform::certificates::IssuedCertificate
    add(const std::string& entry, std::optional<std::string> friendlyName, bool exportable = true,
        const std::string& commonName = "KOVRA1", long serial = 0x1234, bool selfSigned = false,
        bool archived = false) {
        auto issued = platform::certificates::issueCertificate(
            {.subject = {{"C", "US"}, {"O", "Tarnwick"}, {"CN", commonName}},
             .serial = serial,
             .validFrom = utc(2005, 1, 1, 12),
             .validTo = utc(2035, 1, 1, 12)},
            selfSigned ? nullptr : &root_);
        platform::certificates::StoreProperties properties;
        properties.friendlyName = std::move(friendlyName);
        properties.exportable = exportable;
        properties.archived = archived;
        platform::certificates::addToStore(config_, "My", entry, issued, properties);
        return issued;
    }

    const platform::certificates::IssuedCertificate& root() const { return root_; }

private:
    platform::MachineConfig config_;
    platform::certificates::IssuedCertificate root_;
};

// What `openssl pkcs12 -info` shows of a PKCS #12 file opened with a password.
struct Pkcs12Contents {
    bool opened = false;
    int certificates = 0;
    int keys = 0;
    std::vector<std::string> friendlyNames; // of the certificate and key bags, in file order
    std::string output;
};

inline Pkcs12Contents pkcs12Info(const std::filesystem::path& file, const std::string& password) {
    ScopedEnv pass("RH_TEST_PKCS12_PASSWORD", password);
    const std::string command =
        "openssl pkcs12 -info -noenc -passin env:RH_TEST_PKCS12_PASSWORD -in '" + file.string() + "' 2>&1";
    Pkcs12Contents contents;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return contents;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        contents.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    contents.opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto count = [&](const std::string& marker) {
        int found = 0;
        for (std::size_t at = contents.output.find(marker); at != std::string::npos;
             at = contents.output.find(marker, at + 1)) {
            ++found;
        }
        return found;
    };
    contents.certificates = count("-----BEGIN CERTIFICATE-----");
    contents.keys = count("-----BEGIN PRIVATE KEY-----");
    const std::string label = "friendlyName: ";
    for (std::size_t at = contents.output.find(label); at != std::string::npos;
         at = contents.output.find(label, at + 1)) {
        const std::size_t from = at + label.size();
        contents.friendlyNames.push_back(
            contents.output.substr(from, contents.output.find('\n', from) - from));
    }
    return contents;
}

} // namespace testing_support
