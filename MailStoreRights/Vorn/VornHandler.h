#pragma once
// The per-line loop of Vorn: reads the stores named in the input file, one per line, asks the rights
// object about each (or has it grant the rights, with "/F") and appends one record per line to the
// output file, '"<line>","<1 or 0>"'.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "MailStoreRights/Vorn/VornLog.h"

namespace platform {
class CodePage;
class FileSystem;
class OpenFile;
} // namespace platform

namespace vorn {

// What the loop asks of the rights object for one store (CVornRights; tests give a fake).
class IVornRights {
public:
    virtual ~IVornRights() = default;
    // S_OK when the check ran; `granted` true only when both rights are held.
    virtual HRESULT CheckRights(const std::string& line, bool& granted) = 0;
    // S_OK when the rights were written; `granted` true only when the store was written back.
    virtual HRESULT GrantRights(const std::string& line, bool& granted) = 0;
};

// The facilities the tool works with.
struct VornEnvironment {
    platform::FileSystem& files;
    const platform::CodePage& codePage;
    // Makes the run's one rights object (all fields empty).
    std::function<std::unique_ptr<IVornRights>()> makeRights;
};

// The longest part of an input line treated as one line, in characters.
inline constexpr std::size_t kMaxLinePart = 2047;

class CVornHandler {
public:
    CVornHandler(std::string inputFile, std::string outputFile, bool force,
                 const VornEnvironment& environment);
    virtual ~CVornHandler();
    CVornHandler(const CVornHandler&) = delete;
    CVornHandler& operator=(const CVornHandler&) = delete;

    // The loop. The status of the last line treated (S_OK for an input without lines); E_FAIL when
    // the output file cannot be created, no input file is named or the input cannot be opened.
    HRESULT DoWork();

private:
    void WriteRecord(const std::string& record);

    std::unique_ptr<platform::OpenFile> output_;
    std::string inputFile_;
    std::string outputFile_;
    bool force_;
    const VornEnvironment& environment_;
};

// The output record of a line: '"<line>","<digit>"' (nothing escaped).
std::string FormatVornRecord(const std::string& line, bool granted);

// Reads an input file as the loop does: bytes taken as characters of the same code, carriage return
// and line feed read as a line feed, at most 2047 characters at a time, a part ending after its line
// feed. A part is cut at its first NUL byte: nothing after it is part of the identifier.
class VornLineReader {
public:
    explicit VornLineReader(platform::OpenFile& file) : file_(file) {}
    // The next part (UTF-8, line feed included when it ended the part and no NUL came before it);
    // false at the end of the file.
    bool ReadLine(std::string& out);

private:
    bool Fill();
    platform::OpenFile& file_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool end_ = false;
};

// Removes trailing blanks, tabs, carriage returns, line feeds, vertical tabs and form feeds.
void TrimTrailingWhiteSpace(std::string& line);

} // namespace vorn
