// WritePrivateProfileString over the machine's files: the file is edited as bytes in the ANSI code
// page, so that everything but the one value written stays exactly as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/files/host_write.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Line {
    std::size_t begin;      // first byte
    std::size_t contentEnd; // before CR LF / LF
    std::size_t end;        // after the line end
};

std::vector<Line> linesOf(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t contentEnd = nl == std::string::npos ? text.size() : nl;
        if (contentEnd > pos && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        lines.push_back({pos, contentEnd, end});
        pos = end;
    }
    return lines;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file's contents: through a temporary file renamed over it (so that a crash leaves
// the old or the new file, never half of one), or in place when the folder takes no new file.
// `mode` is that of the file replaced; a new file is owner-only (the settings of the export program
// lie in the backup). Neither way writes through a link in the file's place.
bool replaceFile(const fs::path& file, const std::string& bytes, std::optional<mode_t> mode) {
    fs::path temp = file;
    temp += ".rh-" + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyFile);
    if (fd >= 0) {
        bool ok = writeAll(fd, bytes) && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temp.c_str(), file.c_str()) == 0) {
            return true;
        }
        ::unlink(temp.c_str());
        return false;
    }
    fd = openForWritingAt(AT_FDCWD, file.c_str(), HostWrite::Truncate, mode.value_or(kOwnerOnlyFile));
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, bytes);
    return ::close(fd) == 0 && ok;
}

// Whether the three texts make one key line under one section header that read back as them: no
// line break anywhere, no "]" in the section's name, no "=" in the key's and a key that does not
// begin as a section header or a comment does. Anything else would write lines of its own into the
// file (a value "x<CR><LF>Other=y" a second key).
bool fitsOneLine(std::string_view section, std::string_view key, std::string_view value) {
    const auto breaks = [](std::string_view text) {
        return text.find_first_of("\r\n") != std::string_view::npos;
    };
    const std::string_view name = trim(key);
    return !breaks(section) && !breaks(key) && !breaks(value) &&
           section.find(']') == std::string_view::npos && key.find('=') == std::string_view::npos &&
           !name.starts_with('[') && !name.starts_with(';');
}

class MachineProfileWriter : public ProfileWriter {
public:
    MachineProfileWriter(const Paths& paths, const CodePage& codePage) : paths_(paths), codePage_(codePage) {}

    bool writeString(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override {
        try {
            return write(section, key, value, file);
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    const Paths& paths_;
    const CodePage& codePage_;

    bool write(std::string_view section, std::string_view key, std::string_view value,
               std::string_view file) {
        if (!fitsOneLine(section, key, value)) {
            return false;
        }
        std::string name(file);
        // A name without any folder lives in the Windows directory, as the Windows call has it.
        if (name.find_first_of("\\/:") == std::string::npos) {
            name = "C:\\WINDOWS\\" + name;
        }
        fs::path host = paths_.toHost(name);
        std::error_code ec;
        // The entry itself: a link in the file's place is neither read nor written through but
        // replaced by a file of its own, as are a FIFO or a device.
        auto status = fs::symlink_status(host, ec);
        if (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory &&
            status.type() != fs::file_type::not_found) {
            removeUnlessRegular(host);
            status = fs::file_status(fs::file_type::not_found);
        }
        std::string text;
        std::optional<mode_t> mode;
        if (status.type() == fs::file_type::regular) {
            // The read-only attribute (owner write bit cleared) is honoured for every user, root too.
            if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
                return false;
            }
            mode = static_cast<mode_t>(status.permissions() & fs::perms::mask);
            std::ifstream in(host, std::ios::binary);
            std::ostringstream buf;
            buf << in.rdbuf();
            if (!in && !in.eof()) {
                return false;
            }
            text = buf.str();
        } else if (status.type() == fs::file_type::not_found) {
            if (!fs::is_directory(host.parent_path(), ec)) {
                return false;
            }
        } else {
            return false;
        }
        // Names are found as they are written: in the code page, where a character it lacks has
        // become another (so that writing the same again finds the key written before).
        const std::string sectionText = codePage_.fromAnsi(codePage_.toAnsi(trim(section)));
        const std::string keyName = codePage_.fromAnsi(codePage_.toAnsi(trim(key)));
        edit(text, sectionText, keyName, codePage_.toAnsi(value), section, key);
        return replaceFile(host, text, mode);
    }

    // The name between "[" and "]" of a section header line, or nullopt for another line (a "["
    // without its "]" heads no section, as readers of the file see it).
    std::optional<std::string> sectionName(std::string_view line) const {
        line = trim(line);
        if (line.empty() || line[0] != '[') {
            return std::nullopt;
        }
        auto close = line.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        auto inner = line.substr(1, close - 1);
        return codePage_.fromAnsi(trim(inner));
    }

    void edit(std::string& text, std::string_view section, std::string_view key, const std::string& valueAnsi,
              std::string_view sectionAsGiven, std::string_view keyAsGiven) const {
        const std::string newKeyLine = codePage_.toAnsi(keyAsGiven) + "=" + valueAnsi + "\r\n";
        auto lines = linesOf(text);
        std::size_t i = 0;
        for (; i < lines.size(); ++i) {
            auto name = sectionName(
                std::string_view(text).substr(lines[i].begin, lines[i].contentEnd - lines[i].begin));
            if (name && equalsNoCase(*name, section)) {
                break;
            }
        }
        if (i == lines.size()) {
            std::string added;
            if (!text.empty() && text.back() != '\n') {
                added = "\r\n";
            }
            added += "[" + codePage_.toAnsi(sectionAsGiven) + "]\r\n" + newKeyLine;
            text += added;
            return;
        }
        const Line* lastFilled = &lines[i];
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            std::string_view content =
                std::string_view(text).substr(lines[j].begin, lines[j].contentEnd - lines[j].begin);
            if (sectionName(content)) {
                break;
            }
            if (trim(content).empty()) {
                continue;
            }
            lastFilled = &lines[j];
            auto eq = content.find('=');
            if (eq == std::string_view::npos ||
                !equalsNoCase(codePage_.fromAnsi(trim(content.substr(0, eq))), key)) {
                continue;
            }
            // Replace the value; the key as spelt, the "=" and the blanks after it stay.
            std::size_t valueStart = lines[j].begin + eq + 1;
            while (valueStart < lines[j].contentEnd &&
                   (text[valueStart] == ' ' || text[valueStart] == '\t')) {
                ++valueStart;
            }
            text.replace(valueStart, lines[j].contentEnd - valueStart, valueAnsi);
            return;
        }
        // A new key goes after the last line of its section that is not blank.
        std::size_t at = lastFilled->end;
        std::string insert = newKeyLine;
        if (text[at - 1] != '\n') {
            insert = "\r\n" + insert; // that line was the file's last and had no line end
        }
        text.insert(at, insert);
    }
};

} // namespace

std::unique_ptr<ProfileWriter> makeProfileWriter(const Paths& paths, const CodePage& codePage) {
    return std::make_unique<MachineProfileWriter>(paths, codePage);
}

} // namespace platform
