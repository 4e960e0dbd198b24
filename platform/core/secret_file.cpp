#include "platform/core/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool readSecret(const std::filesystem::path& file, std::string& out, std::string& error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = "The secret file " + file.string() + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "The secret file " + file.string() + " is not a regular file";
        return false;
    }
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        error = "The secret file " + file.string() +
                " is readable by other users than its owner; allow its owner only (chmod 600)";
        return false;
    }
    std::string content;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            explicit_bzero(buffer, sizeof buffer);
            explicit_bzero(content.data(), content.size());
            error = "The secret file " + file.string() + " cannot be read: " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > 64 * 1024)
            break;
    }
    explicit_bzero(buffer, sizeof buffer);
    ::close(fd);
    std::size_t end = content.find_first_of("\r\n");
    std::string secret = content.substr(0, end);
    explicit_bzero(content.data(), content.size());
    out.swap(secret);
    explicit_bzero(secret.data(), secret.size());
    return true;
}

} // namespace platform
