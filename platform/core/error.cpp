/*
 * Turns error numbers and failed host calls into one exception type holding a number, a
 * description and a ready-made text for what(). An errno value is mapped to a number, the number
 * to its standard text, and a layer that knows the path or operation may then add it as context.
 * The context changes only the combined text; number and description stay as constructed.
 */
#include "platform/core/error.h"

#include <cerrno>
#include <utility>

namespace platform {

std::string standardDescription(long number) {
    switch (number) {
    case 3:
        return "Return without GoSub";
    case 5:
        return "Invalid procedure call or argument";
    case 6:
        return "Overflow";
    case 7:
        return "Out of memory";
    case 9:
        return "Subscript out of range";
    case 11:
        return "Division by zero";
    case 13:
        return "Type mismatch";
    case 52:
        return "Bad file name or number";
    case 53:
        return "File not found";
    case 54:
        return "Bad file mode";
    case 55:
        return "File already open";
    case 57:
        return "Device I/O error";
    case 58:
        return "File already exists";
    case 61:
        return "Disk full";
    case 62:
        return "Input past end of file";
    case 63:
        return "Bad record number";
    case 64:
        return "Bad file name";
    case 67:
        return "Too many files";
    case 68:
        return "Device unavailable";
    case 70:
        return "Permission denied";
    case 71:
        return "Disk not ready";
    case 74:
        return "Can't rename with different drive";
    case 75:
        return "Path/File access error";
    case 76:
        return "Path not found";
    case 91:
        return "Object variable or With block variable not set";
    case 321:
        return "Invalid file format";
    case 1009:
        return "The configuration registry database is corrupt.";
    default:
        // A number without a case ends here, 1001 among them, so its raiser has to pass a text of
        // its own.
        return "Application-defined or object-defined error";
    }
}

Error::Error(long number) : Error(number, standardDescription(number)) {}

// detail_ copies the member description_, because the parameter has been moved from by then; this
// relies on description_ being declared before detail_ in the class.
Error::Error(long number, std::string description)
    : number_(number), description_(std::move(description)), detail_(description_) {}

Error& Error::withContext(std::string context) {
    context_ = std::move(context);
    // Rebuilt from description_ each time, so a second context replaces the first: 53 with "/a/b"
    // reads "File not found [/a/b]".
    detail_ = context_.empty() ? description_ : description_ + " [" + context_ + "]";
    return *this;
}

void raise(long number) {
    throw Error(number);
}

void raise(long number, std::string description) {
    throw Error(number, std::move(description));
}

Error errorFromErrno(int err, bool missingIsPath) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return Error(missingIsPath ? kPathNotFound : kFileNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return Error(kPermissionDenied);
    case EEXIST:
    case ENOTEMPTY:
        return Error(kFileAlreadyExists);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Error(kDiskFull);
    case EIO:
        return Error(kDeviceIOError);
    case ENAMETOOLONG:
    case EINVAL:
        return Error(kBadFileNameOrNumber);
    case EMFILE:
    case ENFILE:
        // Out of descriptors, in this process or on the whole host; ErrorNumber has no name for
        // 67.
        return Error(67);
    case ENOMEM:
        return Error(kOutOfMemory);
    default:
        return Error(kPathFileAccessError);
    }
}

} // namespace platform
