/*
 * Parses INI text line by line into sections of key and value pairs, and answers lookups from
 * them. Loading a file reads it whole and hands the text to the parser, with the path as the
 * origin named in errors. Repeated keys are all kept in file order; the choice between them is
 * made at lookup. The first malformed line ends parsing with an exception, so no partial document
 * is returned.
 */
#include "platform/core/ini.h"

#include <fstream>
#include <sstream>

namespace platform {

namespace {

// A value ends where a comment begins: a ";" after a blank or tab ("state = running ; or stopped").
std::string_view withoutComment(std::string_view v) {
    // Starts at 1 because a ";" needs a character before it: "a;b" stays whole, "a ;b" is cut to
    // "a ", and a ";" directly after the "=" belongs to the value.
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == ';' && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
            return v.substr(0, i);
        }
    }
    return v;
}

std::string unquote(std::string_view v) {
    // The comment goes first, so that the closing quote of "x" ; note becomes the last character.
    // Blanks are trimmed before the quotes come off, so those inside the quotes survive.
    v = trim(withoutComment(v));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

} // namespace

IniDocument IniDocument::parse(const std::string& text, const std::string& origin) {
    IniDocument doc;
    std::string current;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A UTF-8 byte order mark would otherwise hide a "[" or ";" at the start of the first
        // line.
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') {
            continue;
        }
        if (t.front() == '[') {
            // A comment may follow the header: "[drives]   ; letter = folder".
            const std::size_t close = t.find(']');
            if (close == std::string_view::npos) {
                throw IniError(kInvalidFileFormat,
                               origin + ":" + std::to_string(lineNo) + ": unterminated section header");
            }
            const std::string_view rest = trim(t.substr(close + 1));
            if (!rest.empty() && rest.front() != ';' && rest.front() != '#') {
                throw IniError(kInvalidFileFormat,
                               origin + ":" + std::to_string(lineNo) + ": text after the section header");
            }
            current = std::string(trim(t.substr(1, close - 1)));
            // Creates the section even if no key follows, so hasSection finds it; a repeated
            // header continues the earlier section. Keys before the first header go under the
            // empty name.
            doc.sections_[current];
            continue;
        }
        // The first "=" separates, so "a=b=c" gives key "a" and value "b=c". An empty key is
        // refused, an empty value accepted.
        auto eq = t.find('=');
        if (eq == std::string_view::npos || trim(t.substr(0, eq)).empty()) {
            throw IniError(kInvalidFileFormat, origin + ":" + std::to_string(lineNo) +
                                                   ": expected \"key = value\" or \"[section]\"");
        }
        doc.sections_[current].emplace_back(std::string(trim(t.substr(0, eq))), unquote(t.substr(eq + 1)));
    }
    return doc;
}

IniDocument IniDocument::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw IniError(kPathFileAccessError, file.string() + ": cannot be read");
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        throw IniError(kPathFileAccessError, file.string() + ": cannot be read");
    }
    return parse(buf.str(), file.string());
}

bool IniDocument::hasSection(std::string_view section) const {
    return sections_.find(section) != sections_.end();
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    auto it = sections_.find(section);
    if (it == sections_.end()) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // Runs to the end without stopping at a match: with "a = 1" and later "A = 2" the answer is
    // "2".
    for (const auto& [k, v] : it->second) {
        if (equalsNoCase(k, key)) {
            found = v;
        }
    }
    return found;
}

std::string IniDocument::get(std::string_view section, std::string_view key, std::string fallback) const {
    auto v = get(section, key);
    // The fallback stands in for a missing key only; a key with an empty value gives the empty
    // string.
    return v ? *v : std::move(fallback);
}

const IniDocument::Section& IniDocument::section(std::string_view section) const {
    // Static, so that the reference returned for a missing section stays valid after the call.
    static const Section empty;
    auto it = sections_.find(section);
    return it == sections_.end() ? empty : it->second;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string value) {
    auto& s = sections_[std::string(section)];
    for (auto& [k, v] : s) {
        if (equalsNoCase(k, key)) {
            v = std::move(value);
            return;
        }
    }
    s.emplace_back(std::string(key), std::move(value));
}

} // namespace platform
