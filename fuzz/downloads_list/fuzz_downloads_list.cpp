// Fuzz target: any bytes as the downloads list of the maker's tools site, read as the update check
// reads it for the program's published version. The version found holds only digits and points;
// padded, it is refused with "Invalid procedure call" or "Type mismatch", or it has as many
// components as the version, each of digits only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/core/error.h"
#include "platform/text/codepage.h"
#include "ravenhold/update/downloads_list.h"
#include "ravenhold/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::CodePage codePage(1252);
    static const std::string key =
        std::string(ravenhold::kApplicationTitle) + "^" + std::string(ravenhold::kHomePagePath) + "^ifram_a";
    const std::string document = codePage.fromAnsi(fuzz::text(data, size));
    const std::string version = ravenhold::VersionInDownloadsList(document, key);
    fuzz::require(version.find_first_not_of("0123456789.") == std::string::npos,
                  "a version is digits and points");
    std::string padded;
    try {
        padded = ravenhold::PaddedVersion(version);
    } catch (const platform::Error& e) {
        fuzz::require(e.number() == platform::kInvalidProcedureCall || e.number() == platform::kTypeMismatch,
                      "a bad version is refused as such");
        return 0;
    }
    if (version.size() >= 4) {
        fuzz::require(std::count(padded.begin(), padded.end(), '.') ==
                          std::count(version.begin(), version.end(), '.'),
                      "the padded version has the version's components");
        fuzz::require(padded.find_first_not_of("0123456789.") == std::string::npos,
                      "padded: digits and points");
    }
    return 0;
}
