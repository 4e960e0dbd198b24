/*
 * Turns an input file of store names into an output file with one result record per line. DoWork()
 * opens the output first and then the input, lets VornLineReader cut the input into parts, trims
 * each part, passes it to the rights object and writes the record at once. A store that fails
 * yields a record with 0 and the loop goes on; when the input cannot be used, one default record
 * is written instead.
 */
#include "MailStoreRights/Vorn/VornHandler.h"

#include <algorithm>
#include <utility>

#include "platform/core/error.h"
#include "platform/files/filesystem.h"
#include "platform/text/codepage.h"

namespace vorn {

namespace {

// The Windows error code behind a failure of the file system, as the trace shows it.
std::uint32_t OsErrorCode(const platform::Error& error) {
    switch (error.number()) {
    case platform::kFileNotFound:
        return 2; // ERROR_FILE_NOT_FOUND
    case platform::kPathNotFound:
    case platform::kDeviceUnavailable:
        return 3; // ERROR_PATH_NOT_FOUND
    case platform::kPermissionDenied:
    case platform::kPathFileAccessError:
        return 5; // ERROR_ACCESS_DENIED
    case platform::kDiskFull:
        return 112; // ERROR_DISK_FULL
    case platform::kBadFileNameOrNumber:
    case platform::kBadFileName:
        return 123; // ERROR_INVALID_NAME
    case platform::kDeviceIOError:
        return 1117; // ERROR_IO_DEVICE
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

// Bytes as the characters of the same codes, in UTF-8.
std::string CharactersOfBytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char b : bytes) {
        const auto code = static_cast<unsigned char>(b);
        if (code < 0x80) {
            text += b;
        } else {
            // Two bytes are enough for codes up to 0xFF: 0xE9 becomes 0xC3 0xA9, since 0xE9 >> 6
            // is 3 and 0xE9 & 0x3F is 0x29.
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

const std::string kDefaultRecord = FormatVornRecord("", false);

} // namespace

std::string FormatVornRecord(const std::string& line, bool granted) {
    return "\"" + line + "\",\"" + (granted ? "1" : "0") + "\"";
}

void TrimTrailingWhiteSpace(std::string& line) {
    const std::size_t keep = line.find_last_not_of(" \t\r\n\v\f");
    // Text of blanks alone gives npos and is emptied; "ab " finds index 1 and keeps 2 characters.
    // Leading blanks stay.
    line.erase(keep == std::string::npos ? 0 : keep + 1);
}

bool VornLineReader::Fill() {
    if (end_) {
        return false;
    }
    // Bytes already read are dropped and `pos_` restarts at 0, so the unread ones, such as a
    // carriage return awaiting its line feed, stay at `pos_`.
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::string more = file_.read(64 * 1024);
    if (more.empty()) {
        end_ = true;
        return false;
    }
    buffer_ += more;
    return true;
}

bool VornLineReader::ReadLine(std::string& out) {
    std::string bytes;
    // A line of 3000 characters comes out as parts of 2047 and 953 plus its line feed, and each
    // part gets a record of its own.
    while (bytes.size() < kMaxLinePart) {
        if (pos_ >= buffer_.size() && !Fill()) {
            break;
        }
        const char c = buffer_[pos_];
        if (c == '\r') {
            // A carriage return before a line feed is read as the line feed alone.
            if (pos_ + 1 >= buffer_.size()) {
                Fill();
            }
            if (pos_ + 1 < buffer_.size() && buffer_[pos_ + 1] == '\n') {
                pos_ += 2;
                bytes += '\n';
                break;
            }
        }
        bytes += c;
        ++pos_;
        if (c == '\n') {
            break;
        }
    }
    // Only the end of the file leaves this empty, as a blank line still holds its line feed. The
    // test precedes the cut at a NUL, so a part that starts with one is returned as empty text,
    // not as the end.
    if (bytes.empty()) {
        return false;
    }
    // The identifier ends at a NUL byte, so that its record and the object it names agree.
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    out = CharactersOfBytes(bytes);
    return true;
}

CVornHandler::CVornHandler(std::string inputFile, std::string outputFile, bool force,
                           const VornEnvironment& environment)
    : inputFile_(std::move(inputFile)), outputFile_(std::move(outputFile)), force_(force),
      environment_(environment) {}

CVornHandler::~CVornHandler() = default;

void CVornHandler::WriteRecord(const std::string& record) {
    try {
        // Flushed per record, so the records so far are handed on even if a later store stops the
        // program.
        output_->write(environment_.codePage.toAnsi(record) + "\r\n");
        output_->flush();
    } catch (const platform::Error&) {
        // The record is lost; the reader finds the store without a record, as if it had not been
        // checked.
    }
}

HRESULT CVornHandler::DoWork() {
    VORN_TRACE("Entering CVornHandler::DoWork()", 0);

    // A bare "/o" on the command line clears the default name, so it is restored here.
    if (outputFile_.empty()) {
        VORN_TRACE("Setting output file to VORN.OUT", 0);
        outputFile_ = "Vorn.out";
    }

    try {
        output_ = environment_.files.open(outputFile_, platform::OpenMode::Write);
    } catch (const platform::Error& error) {
        VORN_TRACE("Could not open output file " + outputFile_ + " - VORN exiting", OsErrorCode(error));
        return E_FAIL;
    }

    const std::string& defaultRecord = kDefaultRecord;

    if (inputFile_.empty()) {
        WriteRecord(defaultRecord);
        output_.reset();
        VORN_TRACE("No input file name specified - VORN exiting", E_FAIL);
        return E_FAIL;
    }

    std::unique_ptr<platform::OpenFile> input;
    try {
        input = environment_.files.open(inputFile_, platform::OpenMode::Read);
    } catch (const platform::Error&) {
        WriteRecord(defaultRecord);
        output_.reset();
        return E_FAIL;
    }

    // One rights object serves all lines, so an implementation must not let the state of one store
    // leak into the next.
    std::unique_ptr<IVornRights> rights = environment_.makeRights();
    VornLineReader reader(*input);
    HRESULT hr = S_OK;
    std::string line;
    for (;;) {
        bool granted = false;
        try {
            if (!reader.ReadLine(line)) {
                break;
            }
        } catch (const platform::Error&) {
            // A read failure ends the input as its end would.
            break;
        }
        TrimTrailingWhiteSpace(line);

        if (force_) {
            VORN_TRACE("Granting rights to DN: " + line, 0);
            hr = rights->GrantRights(line, granted);
            if (FAILED(hr)) {
                VORN_TRACE("CVornRights::GrantRights() failed", hr);
                // Overrides whatever the call left in `granted`, so a failed grant is never
                // recorded as 1.
                granted = false;
            }
        } else {
            VORN_TRACE("Checking rights on DN: " + line, 0);
            hr = rights->CheckRights(line, granted);
            if (FAILED(hr)) {
                VORN_TRACE("CVornRights::CheckRights() failed", hr);
                granted = false;
            }
        }
        WriteRecord(FormatVornRecord(line, granted));
    }

    output_.reset();
    input.reset();
    rights.reset();
    return hr;
}

} // namespace vorn
