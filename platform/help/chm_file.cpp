/*
 * Reads compiled help files through chm_lib and yields their table of contents, default topic,
 * title and stored objects. Opening checks the host file, gets a library handle, takes settings
 * from the #SYSTEM object, then parses the contents sitemap into entries. Both of those steps
 * fetch their bytes through the same read method that callers use, so size limits and path
 * spelling are handled in one place. Settings must be read before the contents, because they may
 * name the contents file and the default topic that the first entry otherwise supplies.
 */
#include "platform/help/chm_file.h"

#include <chm_lib.h>

#include <cctype>
#include <cstdint>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Works byte by byte, so the result has the same length as the input, which attribute() relies on.
// The cast matters because std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Character references: numeric ones and the named ones that help files use for Latin letters.
std::string decodeEntities(std::string_view text) {
    static constexpr struct {
        std::string_view name;
        std::uint32_t cp;
    } kNamed[] = {{"amp", '&'},     {"lt", '<'},      {"gt", '>'},     {"quot", '"'},    {"apos", '\''},
                  {"nbsp", 0xA0},   {"auml", 0xE4},   {"ouml", 0xF6},  {"uuml", 0xFC},   {"Auml", 0xC4},
                  {"Ouml", 0xD6},   {"Uuml", 0xDC},   {"szlig", 0xDF}, {"eacute", 0xE9}, {"egrave", 0xE8},
                  {"agrave", 0xE0}, {"ccedil", 0xE7}, {"ecirc", 0xEA}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::size_t end = text.find(';', i);
            // The distance limit keeps a stray '&' from pairing with a semicolon far along in the
            // text. The longest code point still fits: in "&#x10FFFF;" the semicolon is 9 places
            // after the '&'.
            if (end != std::string_view::npos && end - i <= 10) {
                const std::string_view ref = text.substr(i + 1, end - i - 1);
                std::optional<std::uint32_t> cp;
                if (!ref.empty() && ref[0] == '#') {
                    const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
                    const std::string digits(ref.substr(hex ? 2 : 1));
                    char* rest = nullptr;
                    const unsigned long value = std::strtoul(digits.c_str(), &rest, hex ? 16 : 10);
                    // The number must use up all the digits, so "&#22z;" stays as written, as do
                    // zero and values above 0x10FFFF. "&#228;" and "&#xE4;" both give code point
                    // 228.
                    if (!digits.empty() && rest != nullptr && *rest == '\0' && value > 0 &&
                        value < 0x110000) {
                        cp = static_cast<std::uint32_t>(value);
                    }
                } else {
                    for (const auto& named : kNamed) {
                        // Case counts here: "auml" and "Auml" are different letters.
                        if (named.name == ref) {
                            cp = named.cp;
                        }
                    }
                }
                if (cp) {
                    appendUtf8(out, *cp);
                    // The loop's own increment then steps past the semicolon. Decoded output is
                    // not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The value of attribute `name` in the text of one tag, "" when absent.
std::string attribute(std::string_view tag, std::string_view name) {
    // Names are searched in the lower-case copy, but values are cut from the original tag at the
    // same offsets, so they keep their case.
    const std::string lowered = lower(tag);
    std::size_t at = 0;
    while ((at = lowered.find(lower(name), at)) != std::string::npos) {
        // A match counts only after white space and before '='. For "value" in `param name="value"
        // value="x"`, the first hit follows a quote and is passed over; the second gives "x".
        const bool startsWord = at > 0 && std::isspace(static_cast<unsigned char>(lowered[at - 1]));
        std::size_t p = at + name.size();
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) {
            ++p;
        }
        if (!startsWord || p >= tag.size() || tag[p] != '=') {
            at += name.size();
            continue;
        }
        ++p;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) {
            ++p;
        }
        if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
            const char quote = tag[p];
            // Without a closing quote the value runs to the end of the tag.
            const std::size_t end = tag.find(quote, p + 1);
            return std::string(
                tag.substr(p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1));
        }
        const std::size_t end = tag.find_first_of(" \t\r\n>", p);
        return std::string(tag.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
    }
    return {};
}

std::string withLeadingSlash(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.front() != '/') {
        out.insert(out.begin(), '/');
    }
    return out;
}

} // namespace

// Scans tag by tag without building a tree: list tags move the depth, a sitemap object opens an
// entry, its params fill it and the closing tag stores it. Entries come out in document order,
// with nesting kept only in their level. An unfinished tag ends the scan and keeps what was stored
// so far.
std::vector<ChmFile::TocEntry> parseSitemap(std::string_view sitemap) {
    std::vector<ChmFile::TocEntry> entries;
    int depth = 0;
    bool inObject = false;
    ChmFile::TocEntry current;
    std::size_t pos = 0;
    while ((pos = sitemap.find('<', pos)) != std::string_view::npos) {
        const std::size_t end = sitemap.find('>', pos);
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view tag = sitemap.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        const std::string nameOfTag = lower(tag.substr(0, tag.find_first_of(" \t\r\n")));
        if (nameOfTag == "ul") {
            ++depth;
        } else if (nameOfTag == "/ul") {
            // Surplus closing tags must not push the depth below zero.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (nameOfTag == "object" && lower(attribute(tag, "type")) == "text/sitemap") {
            inObject = true;
            current = {};
            // Levels start at 0: an object in the outermost list has depth 1 and level 0, one in a
            // list inside it level 1.
            current.level = depth > 0 ? depth - 1 : 0;
        } else if (nameOfTag == "param" && inObject) {
            const std::string param = lower(attribute(tag, "name"));
            if (param == "name") {
                current.name = decodeEntities(attribute(tag, "value"));
            } else if (param == "local") {
                current.local = withLeadingSlash(decodeEntities(attribute(tag, "value")));
            }
        } else if (nameOfTag == "/object" && inObject) {
            inObject = false;
            // Entries without a name are dropped; one without a page is kept, with an empty local.
            if (!current.name.empty()) {
                entries.push_back(current);
            }
        }
    }
    return entries;
}

ChmFile::ChmFile(chmFile* handle) : handle_(handle) {}

ChmFile::~ChmFile() {
    chm_close(handle_);
}

std::unique_ptr<ChmFile> ChmFile::open(const fs::path& hostPath) {
    std::error_code ec;
    // With the error code overload, a failed status check also ends as file not found instead of a
    // filesystem exception.
    if (!fs::is_regular_file(hostPath, ec)) {
        throw Error(kFileNotFound).withContext(hostPath.string());
    }
    chmFile* handle = chm_open(hostPath.c_str());
    if (handle == nullptr) {
        throw Error(kDeviceIOError).withContext(hostPath.string() + " is not a compiled help file");
    }
    // From here the object owns the handle, so an exception in the steps below still closes it.
    std::unique_ptr<ChmFile> file(new ChmFile(handle));
    std::string contentsFile;
    file->readSystemFile(contentsFile);
    if (contentsFile.empty()) {
        // Projects name it in #SYSTEM; without that, the usual names.
        for (const char* name : {"/toc.hhc", "/Table of Contents.hhc"}) {
            if (file->read(name)) {
                contentsFile = name;
                break;
            }
        }
    }
    if (!contentsFile.empty()) {
        // A contents file that cannot be read is no error; the table of contents just stays empty.
        if (auto sitemap = file->read(contentsFile)) {
            file->toc_ = parseSitemap(*sitemap);
        }
    }
    if (file->defaultTopic_.empty() && !file->toc_.empty()) {
        file->defaultTopic_ = file->toc_.front().local;
    }
    return file;
}

// An empty string means an object of zero length; nothing means it was not found, too large or
// unreadable.
std::optional<std::string> ChmFile::read(std::string_view path) const {
    const std::string objectPath = withLeadingSlash(path);
    chmUnitInfo info{};
    if (chm_resolve_object(handle_, objectPath.c_str(), &info) != CHM_RESOLVE_SUCCESS) {
        return std::nullopt;
    }
    // Help files are small; a bound keeps a damaged length from exhausting memory.
    constexpr LONGUINT64 kLargestObject = 64ull * 1024 * 1024;
    if (info.length > kLargestObject) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.length), '\0');
    const LONGINT64 got = chm_retrieve_object(handle_, &info, reinterpret_cast<unsigned char*>(bytes.data()),
                                              0, static_cast<LONGINT64>(info.length));
    if (got < 0) {
        return std::nullopt;
    }
    // The library may deliver fewer bytes than the stated length; the unused tail is cut off.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// #SYSTEM: a version, then records of a 16-bit code, a 16-bit length and the data; code 0 names
// the contents file, 2 the default topic, 3 the title.
void ChmFile::readSystemFile(std::string& contentsFile) {
    const std::optional<std::string> system = read("/#SYSTEM");
    if (!system || system->size() < 4) {
        return;
    }
    const auto u16 = [&](std::size_t at) {
        // Low byte first: 0x34 0x12 gives 0x1234. The unsigned casts prevent sign extension of
        // bytes from 0x80 up.
        return static_cast<std::uint16_t>(static_cast<unsigned char>((*system)[at]) |
                                          (static_cast<unsigned char>((*system)[at + 1]) << 8));
    };
    std::size_t at = 4;
    while (at + 4 <= system->size()) {
        const std::uint16_t code = u16(at);
        const std::uint16_t length = u16(at + 2);
        at += 4;
        // A record reaching past the end stops the loop, while values from earlier records remain.
        if (at + length > system->size()) {
            break;
        }
        std::string data = system->substr(at, length);
        data = data.substr(0, data.find('\0'));
        // Advancing before the code is examined lets unknown records be skipped. A record at 4
        // with length 6 has its data at 8 and the next record at 14.
        at += length;
        if (code == 0) {
            contentsFile = withLeadingSlash(data);
        } else if (code == 2) {
            defaultTopic_ = withLeadingSlash(data);
        } else if (code == 3) {
            title_ = data;
        }
    }
}

} // namespace platform
