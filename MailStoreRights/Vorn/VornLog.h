#pragma once
// Vorn's trace log, "VORNLOG.TXT": the only account of what the tool did, since it has no window.
// One entry per line, "<yyyy/mm/dd hh:mm:ss> <text> Error=[<code>]  <source file>:line(<n>) ", the
// message part cut at 1023 characters. The file is emptied at every start of the tool.
//
// Status codes: every operation of the tool returns a 32-bit HRESULT (negative for failure) and hands
// its results through out-parameters. Failures the tool cannot go on from -- a text or variant that
// cannot be created or copied -- are thrown as the bare status value (VornThrowOnFailure); nothing
// catches them, so the process ends at once, without a trace entry and without closing the output
// file, whose records were flushed one by one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/security/status.h"

namespace platform {
class Clock;
class FileSystem;
class OpenFile;
} // namespace platform

namespace vorn {

using platform::security::E_FAIL;
using platform::security::E_INVALIDARG;
using platform::security::E_OUTOFMEMORY;
using platform::security::E_POINTER;
using platform::security::E_UNEXPECTED;
using platform::security::FAILED;
using platform::security::HRESULT;
using platform::security::S_OK;
using platform::security::SUCCEEDED;

// Ends the process through an unhandled exception carrying `hr` when `hr` is a failure.
inline void VornThrowOnFailure(HRESULT hr) {
    if (FAILED(hr)) {
        throw hr;
    }
}

// Windows error codes the trace log's own operations answer with.
inline constexpr std::uint32_t kLogOk = platform::security::ERROR_SUCCESS;
inline constexpr std::uint32_t kLogFileNotFound = platform::security::ERROR_FILE_NOT_FOUND;
inline constexpr std::uint32_t kLogHandleDiskFull = platform::security::ERROR_HANDLE_DISK_FULL;
inline constexpr std::uint32_t kLogInvalidParameter = platform::security::ERROR_INVALID_PARAMETER;

// The longest message part of an entry, in characters.
inline constexpr std::size_t kMaxTraceMessage = 1023;

class CVornLog {
public:
    // Files are Windows paths on `files`; time stamps come from `clock`.
    CVornLog(platform::FileSystem& files, const platform::Clock& clock);
    ~CVornLog();
    CVornLog(const CVornLog&) = delete;
    CVornLog& operator=(const CVornLog&) = delete;

    // Remembers the name, closes a file already open and creates (or empties) the named one.
    // 0 when open, 2 when it failed to open, 87 for an empty name.
    std::uint32_t Open(std::string_view fileName);
    // Writes the text (and a line end when asked) and flushes. 0; 39 when the write failed;
    // E_FAIL when no file is open. Line feeds are written as carriage return and line feed. The
    // file holds 8-bit text: the write stops at the first character beyond the 8-bit range.
    HRESULT WriteLine(std::string_view utf8Text, bool endLine);
    // Flushes and closes the file when one is open.
    void Close();

    const std::string& FileName() const { return fileName_; }
    bool IsOpen() const { return file_ != nullptr; }
    const platform::Clock& Clock() const { return clock_; }

    // The log every VornTrace of the process writes to (none: entries are dropped). The program
    // installs its one log at start-up; tests install their own.
    static CVornLog* Current();
    static void SetCurrent(CVornLog* log);

private:
    platform::FileSystem& files_;
    const platform::Clock& clock_;
    std::unique_ptr<platform::OpenFile> file_;
    std::string fileName_;
};

// The trace file for the tool's own command line: the text in front of the first "VORN.EXE" of the
// upper-cased command line (a leading double quote removed), followed by "VORNLOG.TXT"; just
// "VORNLOG.TXT" (the current directory) when the command line does not name VORN.EXE.
std::string TraceFileNameFromCommandLine(std::string_view commandLine);

// Formats the message (cut at 1023 characters), puts the local time stamp and a blank in front of it
// and writes it as one line of the current log.
void VornTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The source file as the build names it in entries: the path below the repository root with
// backslashes ("MailStoreRights\Vorn\VornHandler.cpp"). The build maps the source root away from
// __FILE__; whatever leading folders remain of another spelling are cut at "MailStoreRights".
std::string VornSourceName(std::string_view file);

} // namespace vorn

// One trace entry: the text (std::string or C string), the status or error code (0 for progress),
// the writing source file and line.
#define VORN_TRACE(text, code)                                                                               \
    ::vorn::VornTrace("%s Error=[%08x]  %s:line(%ld) ", std::string(text).c_str(),                           \
                      static_cast<unsigned>(code), ::vorn::VornSourceName(__FILE__).c_str(),                 \
                      static_cast<long>(__LINE__))

// When `hr` is a failure: one trace entry of `text` with that status, naming the line of this use, and
// a return of the status from the calling function.
#define VORN_RETURN_IF_FAILED(hr, text)                                                                      \
    do {                                                                                                     \
        const ::platform::status::HRESULT vornFailure_ = (hr);                                               \
        if (::platform::status::FAILED(vornFailure_)) {                                                      \
            VORN_TRACE(text, vornFailure_);                                                                  \
            return vornFailure_;                                                                             \
        }                                                                                                    \
    } while (false)
