#pragma once
// Errors of the Windows platform as the programs see them: a number and a description, with the
// numbers and texts that Windows and the Visual Basic runtime give, so that log lines and message
// boxes read as they do on Windows. The layer that raises an error may add its context: the host
// path or the operation it concerns. The context stays out of the description (log lines and message
// boxes print the description); what() carries both, for standard error and test output.

#include <exception>
#include <string>

namespace platform {

// Numbers the programs raise and test for.
enum ErrorNumber : long {
    kInvalidProcedureCall = 5, // "Invalid procedure call or argument"
    kOutOfMemory = 7,          // "Out of memory"
    kTypeMismatch = 13,        // "Type mismatch"
    kBadFileNameOrNumber = 52, // "Bad file name or number"
    kFileNotFound = 53,        // "File not found"
    kFileAlreadyOpen = 55,     // "File already open"
    kDeviceIOError = 57,       // "Device I/O error"
    kFileAlreadyExists = 58,   // "File already exists"
    kDiskFull = 61,            // "Disk full"
    kInputPastEndOfFile = 62,  // "Input past end of file"
    kBadFileName = 64,         // "Bad file name"
    kDeviceUnavailable = 68,   // "Device unavailable"
    kPermissionDenied = 70,    // "Permission denied"
    kDiskNotReady = 71,        // "Disk not ready"
    kPathFileAccessError = 75, // "Path/File access error"
    kPathNotFound = 76,        // "Path not found"
    kObjectNotSet = 91,        // "Object variable or With block variable not set"
    kInvalidFileFormat = 321,  // "Invalid file format"
    kRegistryError = 1001,     // raised by the program's registry module with its own texts
    kRegistryCorrupt = 1009,   // "The configuration registry database is corrupt."
};

// The standard description of an error number; "Application-defined or object-defined error" for a
// number that has none, as the Visual Basic runtime says.
std::string standardDescription(long number);

class Error : public std::exception {
public:
    // An error with the standard description of its number.
    explicit Error(long number);
    Error(long number, std::string description);

    long number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    // The host path or operation the error concerns; empty when the raising layer named none.
    const std::string& context() const noexcept { return context_; }
    // Names the context (replacing one named before) and returns the error, for `throw
    // errorFromErrno(err).withContext(path)`.
    Error& withContext(std::string context);
    // The description, followed by " [<context>]" when there is a context.
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return detail_.c_str(); }

private:
    long number_;
    std::string description_;
    std::string context_;
    std::string detail_;
};

[[noreturn]] void raise(long number);
[[noreturn]] void raise(long number, std::string description);

// Runs `call`. An Error it raises that names no context yet leaves naming `context()` (called only
// then), so that standard error and test output say which file, program or statement failed.
template <class Context, class Call> decltype(auto) namingFailures(Context&& context, Call&& call) {
    try {
        return call();
    } catch (Error& e) {
        if (e.context().empty()) {
            e.withContext(context());
        }
        throw;
    }
}

// The Windows-platform error for a failed host call: ENOENT becomes 53 or 76 (as `missingIsPath`
// says), EACCES/EPERM/EROFS 70, EEXIST 58, ENOSPC/EDQUOT 61, EIO 57, ENAMETOOLONG/EINVAL 52,
// anything else 75.
Error errorFromErrno(int err, bool missingIsPath = false);

} // namespace platform
