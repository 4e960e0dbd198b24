#include "platform/core/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// What a file that is no regular file is, for the refusal.
const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a device";
}

// Why `st` is refused as a secret file; empty when it is an owner-only regular file.
std::string refusal(const std::filesystem::path& file, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return "The secret file " + file.string() + " is not a regular file but " + kindOf(st.st_mode) +
               (S_ISLNK(st.st_mode) ? "; name the file itself" : "");
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        return "The secret file " + file.string() +
               " is readable by other users than its owner; allow its owner only (chmod 600)";
    }
    return {};
}

} // namespace

bool readSecret(const std::filesystem::path& file, std::string& out, std::string& error) {
    // The kind is checked before the open, so that no pipe or device is ever opened, and again on
    // the open file, which is what is read: a link put in its place meanwhile fails the open
    // (O_NOFOLLOW), a pipe the check (O_NONBLOCK lets the open return at once).
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        error = "The secret file " + file.string() + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (error = refusal(file, st); !error.empty()) {
        return false;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "The secret file " + file.string() + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        error = "The secret file " + file.string() + " cannot be read: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (error = refusal(file, st); !error.empty()) {
        ::close(fd);
        return false;
    }
    std::string content;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            explicit_bzero(buffer, sizeof buffer);
            explicit_bzero(content.data(), content.size());
            error = "The secret file " + file.string() + " cannot be read: " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > 64 * 1024) {
            break;
        }
    }
    explicit_bzero(buffer, sizeof buffer);
    ::close(fd);
    std::size_t end = content.find_first_of("\r\n");
    std::string secret = content.substr(0, end);
    explicit_bzero(content.data(), content.size());
    if (secret.empty()) {
        // An empty secret would be used as one: a file anybody could open, a login as nobody.
        error = "The secret file " + file.string() +
                " is empty (its first line holds nothing); write the secret on "
                "its first line";
        return false;
    }
    out.swap(secret);
    explicit_bzero(secret.data(), secret.size());
    error.clear();
    return true;
}

} // namespace platform
