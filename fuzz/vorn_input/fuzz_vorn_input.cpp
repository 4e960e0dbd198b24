// Fuzz target: any bytes as Vorn's input file, read line by line as the tool reads it (in reads of
// any size), each line turned into the directory path the tool binds and the record it writes. A
// line is at most 2047 characters, holds no NUL and no line break once trimmed, and its record
// is '"<line>","0"'; the path the tool makes of it parses or is refused with a clear status.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "MailStoreRights/Vorn/VornHandler.h"
#include "fuzz/common/fuzz_support.h"
#include "platform/directory/ads_path.h"
#include "platform/files/filesystem.h"

namespace {

// The input as an open file that hands out at most `step` bytes a read.
class InputFile : public platform::OpenFile {
public:
    InputFile(std::string_view bytes, std::size_t step) : bytes_(bytes), step_(step) {}
    void write(std::string_view) override { fuzz::require(false, "the input is not written"); }
    std::string read(std::size_t max) override {
        const std::size_t n = std::min({max, step_, bytes_.size() - at_});
        const std::string out(bytes_.substr(at_, n));
        at_ += n;
        return out;
    }
    void flush() override {}
    void close() override {}

private:
    std::string_view bytes_;
    std::size_t step_;
    std::size_t at_ = 0;
};

std::size_t characters(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text(data, size);
    // The first byte chooses the size of the reads, so that line ends fall across them.
    const std::size_t step = size == 0 ? 1 : 1 + static_cast<std::uint8_t>(bytes[0]) % 64;
    InputFile file(bytes, step == 64 ? 64 * 1024 : step);
    vorn::VornLineReader reader(file);
    std::size_t lines = 0;
    for (std::string line; reader.ReadLine(line);) {
        fuzz::require(++lines <= size, "every line consumes input");
        fuzz::require(characters(line) <= vorn::kMaxLinePart, "a line part is at most 2047 characters");
        fuzz::require(line.find('\0') == std::string::npos, "a line holds no NUL");
        vorn::TrimTrailingWhiteSpace(line);
        fuzz::require(line.empty() || line.find_last_of(" \t\r\n\v\f") != line.size() - 1, "trimmed");
        const std::string record = vorn::FormatVornRecord(line, false);
        fuzz::require(record == "\"" + line + "\",\"0\"", "the record quotes the line");

        // The path the rights object binds for the line.
        const bool distinguishedName = line.find('=') != std::string::npos;
        const std::string path = distinguishedName ? "LDAP://" + line : "LDAP://<GUID=" + line + ">";
        platform::directory::AdsPath parsed;
        const platform::security::HRESULT hr = platform::directory::parseAdsPath(path, parsed);
        if (platform::security::SUCCEEDED(hr)) {
            (void)platform::directory::escapeFilterValue(parsed.dn);
        }
    }
    return 0;
}
