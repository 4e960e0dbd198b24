#include "ravenhold/update/downloads_list.h"

#include <cctype>

#include "platform/core/error.h"

namespace ravenhold {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// InStr with vbTextCompare over ASCII letters: the position of `what` from `from` on, or npos.
std::size_t findNoCase(const std::string& loweredText, std::string_view what, std::size_t from = 0) {
    return loweredText.find(lowered(what), from);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One component in the number format "0###": at least one digit, and a leading zero in the
// thousands place when the number has fewer than four digits.
std::string formatComponent(std::string_view component) {
    if (component.empty()) {
        platform::raise(platform::kTypeMismatch);
    }
    for (char c : component) {
        if (!isDigit(c)) {
            platform::raise(platform::kTypeMismatch);
        }
    }
    const std::size_t first = component.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return "0";
    }
    const std::string digits(component.substr(first));
    return digits.size() < 4 ? "0" + digits : digits;
}

} // namespace

std::string VersionInDownloadsList(std::string_view document, std::string_view key) {
    const std::string text = lowered(document);
    const std::size_t entry = findNoCase(text, key);
    if (entry == std::string::npos) {
        return {};
    }
    const std::size_t cell = findNoCase(text, "<cell>", entry);
    if (cell == std::string::npos) {
        return {};
    }
    std::string version;
    for (std::size_t i = cell + 6; i < document.size() && (isDigit(document[i]) || document[i] == '.'); ++i) {
        version.push_back(document[i]);
    }
    return version;
}

std::string PaddedVersion(std::string_view version) {
    if (version.size() < 4) {
        return {};
    }
    if (version.find('.') == std::string_view::npos) {
        // A version is major.minor at least.
        platform::raise(platform::kInvalidProcedureCall);
    }
    std::string padded;
    std::size_t start = 0;
    while (true) {
        const std::size_t point = version.find('.', start);
        const std::string_view component =
            version.substr(start, point == std::string_view::npos ? std::string_view::npos : point - start);
        padded += formatComponent(component);
        if (point == std::string_view::npos) {
            break;
        }
        padded += '.';
        start = point + 1;
    }
    return padded;
}

} // namespace ravenhold
