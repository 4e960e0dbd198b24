/*
 * Writes the trace of the tool, one time-stamped line per message, into a text file. VornTrace()
 * looks up the current log, formats the message, cuts it to its limit and passes it to
 * WriteLine(), which turns UTF-8 into single bytes. Messages are dropped while no log is current
 * or its file is not open, so SetCurrent() and Open() have to come first.
 */
#include "MailStoreRights/Vorn/VornLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/files/filesystem.h"

namespace vorn {

namespace {

// Not owned: the destructor of the log clears it, so a trace after that is dropped rather than
// sent to a dead object.
CVornLog* g_currentLog = nullptr;

// One code point of UTF-8 text at `i` (advanced past it). A byte that starts no valid sequence is
// taken as the character of its own code.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char first = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (first < 0x80) {
        ++i;
        return first;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2;
        cp = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        cp = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        cp = first & 0x07;
    }
    // A stray continuation byte or a sequence cut off by the end of the text uses up one byte, so
    // the callers' loops always advance.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return first;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return first;
        }
        // 0xC3 0xA9 starts with 3 and becomes (3 << 6) | 0x29, which is 0xE9.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return cp;
}

// The first `maxChars` characters of UTF-8 text.
std::string CutCharacters(std::string_view text, std::size_t maxChars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < maxChars && i < text.size(); ++n) {
        NextCodePoint(text, i);
    }
    return std::string(text.substr(0, i));
}

} // namespace

CVornLog::CVornLog(platform::FileSystem& files, const platform::Clock& clock)
    : files_(files), clock_(clock) {}

CVornLog::~CVornLog() {
    Close();
    if (g_currentLog == this) {
        g_currentLog = nullptr;
    }
}

std::uint32_t CVornLog::Open(std::string_view fileName) {
    fileName_ = std::string(fileName);
    // The old file goes even when the new name is empty or cannot be opened; tracing then stays
    // silent.
    Close();
    if (fileName.empty()) {
        return kLogInvalidParameter;
    }
    try {
        file_ = files_.open(fileName, platform::OpenMode::Write);
    } catch (const platform::Error&) {
        return kLogFileNotFound;
    }
    return kLogOk;
}

HRESULT CVornLog::WriteLine(std::string_view utf8Text, bool endLine) {
    if (!file_) {
        return E_FAIL;
    }
    // The file is opened in text mode with an 8-bit character set: each character goes out as the
    // byte of its code, a line feed as carriage return and line feed, and the text ends at the first
    // character that has no byte.
    std::string bytes;
    bytes.reserve(utf8Text.size() + 2);
    for (std::size_t i = 0; i < utf8Text.size();) {
        const char32_t cp = NextCodePoint(utf8Text, i);
        // The line end below is still added, so the next message starts on its own line.
        if (cp > 0xFF) {
            break;
        }
        if (cp == U'\n') {
            bytes += '\r';
        }
        bytes += static_cast<char>(cp);
    }
    if (endLine) {
        bytes += "\r\n";
    }
    try {
        file_->write(bytes);
        file_->flush();
    } catch (const platform::Error&) {
        return static_cast<HRESULT>(kLogHandleDiskFull);
    }
    return S_OK;
}

void CVornLog::Close() {
    if (!file_) {
        return;
    }
    try {
        file_->flush();
        file_->close();
    } catch (const platform::Error&) {
        // Nothing more can be done about a trace that cannot be closed.
    }
    file_.reset();
}

CVornLog* CVornLog::Current() {
    return g_currentLog;
}

void CVornLog::SetCurrent(CVornLog* log) {
    g_currentLog = log;
}

std::string TraceFileNameFromCommandLine(std::string_view commandLine) {
    if (!commandLine.empty() && commandLine.front() == '"') {
        commandLine.remove_prefix(1);
    }
    std::string upper(commandLine);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // A command line of "C:\Tools\vorn.exe" /i:a.txt gives C:\TOOLS\VORNLOG.TXT. Without the
    // program name in this form the folder is empty and the log goes to the current directory.
    const std::size_t at = upper.find("VORN.EXE");
    const std::string folder = at == std::string::npos ? std::string() : upper.substr(0, at);
    return folder + "VORNLOG.TXT";
}

void VornTrace(const char* format, ...) {
    CVornLog* log = CVornLog::Current();
    if (log == nullptr || !log->IsOpen()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list copy;
    // Formatting uses up an argument list, and it runs twice, once to measure and once to write,
    // so the first pass gets a copy.
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A message of 10 bytes needs 11 with its terminator; an empty or failed format leaves one
    // NUL, an empty message.
    std::vector<char> buffer(needed > 0 ? static_cast<std::size_t>(needed) + 1 : 1, '\0');
    if (needed > 0) {
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
    }
#pragma GCC diagnostic pop
    va_end(args);
    // Cut by characters, so no UTF-8 sequence is split.
    const std::string message = CutCharacters(buffer.data(), kMaxTraceMessage);

    const platform::LocalDateTime now = log->Clock().localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    log->WriteLine(std::string(stamp) + " " + message, true);
}

std::string VornSourceName(std::string_view file) {
    // The folders in front are dropped: /src/MailStoreRights/Vorn/Vorn.cpp becomes
    // MailStoreRights\Vorn\Vorn.cpp. A path without that folder keeps its full length.
    if (const std::size_t at = file.find("MailStoreRights/"); at != std::string_view::npos) {
        file.remove_prefix(at);
    }
    std::string name(file);
    for (char& c : name) {
        if (c == '/') {
            c = '\\';
        }
    }
    return name;
}

} // namespace vorn
