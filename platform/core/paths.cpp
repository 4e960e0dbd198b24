/*
 * Turns Windows path text into host paths and back. fullPath brings a path to absolute form;
 * toHost starts from that form, swaps its root for a mapped host directory and walks the
 * components down the disk. toWindows goes the other way by comparing names alone, while overlap
 * and changeDirectory build on toHost. The object remembers a current drive and one directory per
 * drive, which the constructor fills and changeDrive and changeDirectory alter; relative paths
 * depend on them. The drive and share maps are read through a reference, not copied.
 */
#include "platform/core/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/folder_names.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> splitComponents(std::string_view rest) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The start may equal size(), for empty text or after a final backslash; the part is then
    // empty and is dropped, as between doubled backslashes. The step to end + 1 passes size()
    // after the last part and ends the loop.
    while (start <= rest.size()) {
        auto end = rest.find('\\', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        std::string_view part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (part == "..") {
                if (!out.empty()) {
                    out.pop_back();
                }
            } else {
                out.emplace_back(part);
            }
        }
        start = end + 1;
    }
    return out;
}

std::string joinRoot(const std::string& root, const std::vector<std::string>& comps) {
    std::string out = root; // "C:\" or "\\server\share"
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (out.back() != '\\') {
            out.push_back('\\');
        }
        out += comps[i];
    }
    return out;
}

// Splits a full Windows path into its root ("C:\" or "\\server\share") and components.
void splitFull(const std::string& full, std::string& root, std::vector<std::string>& comps) {
    // In "\\server\share\x" s1 is 8 and s2 is 14, so the root is the first 14 characters and "x"
    // is left over. Without an s2 the whole text is the root. The other branch needs at least
    // "C:\", since substr(3) throws on a shorter text.
    if (Paths::isUnc(full)) {
        auto s1 = full.find('\\', 2);
        auto s2 = s1 == std::string::npos ? std::string::npos : full.find('\\', s1 + 1);
        root = full.substr(0, s2);
        comps = splitComponents(s2 == std::string::npos ? std::string_view()
                                                        : std::string_view(full).substr(s2 + 1));
    } else {
        root = full.substr(0, 3);
        comps = splitComponents(std::string_view(full).substr(3));
    }
}

// Expects "/" to be turned into "\" already, because the last component is found by backslash
// alone. With the flag set "C:\A\*.txt" passes and "C:\*\a.txt" does not. A colon passes only as
// the second character, after a letter.
bool validName(std::string_view path, bool allowWildcards) {
    auto lastSep = path.rfind('\\');
    std::size_t lastStart = lastSep == std::string_view::npos ? 0 : lastSep + 1;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"') {
            return false;
        }
        if ((c == '*' || c == '?') && !(allowWildcards && i >= lastStart)) {
            return false;
        }
        if (c == ':' && !(i == 1 && std::isalpha(static_cast<unsigned char>(path[0])))) {
            return false;
        }
    }
    return true;
}

// Component-wise prefix test of lexically normal absolute paths.
std::optional<std::size_t> prefixDepth(const fs::path& prefix, const fs::path& path) {
    auto pi = prefix.begin();
    auto qi = path.begin();
    // The root counts as a component: against "/srv/m/a", the prefix "/" gives 1 and "/srv/m"
    // gives 3. Whole names are compared, so "/srv/m" is no prefix of "/srv/mail".
    std::size_t depth = 0;
    for (; pi != prefix.end(); ++pi, ++qi) {
        if (pi->empty()) {
            continue; // trailing separator
        }
        if (qi == path.end() || *pi != *qi) {
            return std::nullopt;
        }
        ++depth;
    }
    return depth;
}

} // namespace

bool Paths::isUnc(std::string_view path) {
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

std::optional<char> Paths::driveOf(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    }
    return std::nullopt;
}

bool Paths::hasWildcard(std::string_view path) {
    auto name = fileName(path);
    return name.find_first_of("*?") != std::string::npos;
}

std::string Paths::parentFolderName(std::string_view path) {
    std::string p(path);
    for (auto& c : p) {
        if (c == '/') {
            c = '\\';
        }
    }
    // A root has no parent.
    if ((p.size() <= 3 && driveOf(p)) || p.empty()) {
        return "";
    }
    while (p.size() > 1 && p.back() == '\\' && !(p.size() == 3 && driveOf(p))) {
        p.pop_back();
    }
    auto sep = p.rfind('\\');
    if (sep == std::string::npos) {
        return driveOf(p) ? p.substr(0, 2) : "";
    }
    if (isUnc(p)) {
        // "\\server\share" and "\\server" have no parent.
        auto s1 = p.find('\\', 2);
        if (s1 == std::string::npos || p.find('\\', s1 + 1) == std::string::npos) {
            return "";
        }
    }
    std::string parent = p.substr(0, sep);
    // Cutting "C:\A" at its separator leaves "C:", which fullPath would read as the drive's
    // current directory; the backslash makes it the root.
    if (parent.size() == 2 && driveOf(parent)) {
        parent.push_back('\\');
    }
    return parent;
}

std::string Paths::withFinalBackslash(std::string folder) {
    if (folder.empty() || folder.back() != '\\') {
        folder.push_back('\\');
    }
    return folder;
}

std::string Paths::fileName(std::string_view path) {
    auto sep = path.find_last_of("\\/");
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // Without a separator, "C:b.txt" still carries its drive, which is no part of the name. A path
    // that ends in a separator gives an empty name.
    if (sep == std::string_view::npos && driveOf(name) && name.size() >= 2) {
        name.remove_prefix(2);
    }
    return std::string(name);
}

bool Paths::isFileName(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // The device is opened for its name before any extension, blanks before the dot ignored.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    const std::string upper = toUpper(stem);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (upper == device) {
            return false;
        }
    }
    // "Com1 .log" comes down to "COM1" and is refused. "COM10" has five characters and "COM0"
    // falls outside 1 to 9, so both remain usable names.
    return !(upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
             upper[3] <= '9');
}

bool Paths::matchesWildcard(std::string_view name, std::string_view pattern) {
    std::string n = toLower(name);
    std::string p = toLower(pattern);
    // "*.*" matches every name, also one without a dot, as on Windows.
    if (p == "*.*") {
        return true;
    }
    // Greedy matching with one point of return: starP is the last "*" seen, starN the place in the
    // name from which the pattern after it was last tried. On a mismatch the star takes one more
    // character and the rest is tried anew. "aab" against "*ab" fails at the second "a", goes back
    // with starN at 1 and then matches. Earlier stars need no retry, as the last one can take up
    // whatever they would.
    std::size_t ni = 0, pi = 0, starP = std::string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++ni;
            ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') {
        ++pi;
    }
    return pi == p.size();
}

Paths::Paths(const MachineConfig& config, fs::path programHostDir)
    : config_(config), programHost_(fs::absolute(programHostDir).lexically_normal()),
      folderNames_(std::make_shared<FolderNames>()) {
    for (const auto& [letter, host] : config_.drives) {
        currentDirs_[letter] = std::string(1, letter) + ":\\";
    }
    // A program started by the machine's process facility is told its Windows current directory;
    // otherwise the host working directory is named through the drive map.
    std::optional<std::string> cwd;
    if (const char* env = std::getenv("RAVENHOLD_CURRENT_DIRECTORY"); env != nullptr && *env != '\0') {
        cwd = env;
    } else {
        std::error_code ec;
        auto host = fs::current_path(ec);
        if (!ec) {
            // A virtual call from a constructor reaches this class's own toWindows, even for a
            // derived object. It needs config_, which is already set here.
            cwd = toWindows(host);
        }
    }
    if (cwd) {
        // A current directory on a share, or on a drive the map lacks, is passed over and the
        // defaults stand.
        if (auto d = driveOf(*cwd); d && config_.drives.count(*d)) {
            currentDrive_ = *d;
            currentDirs_[*d] = *cwd;
        }
    }
    // When C is not mapped, the lowest mapped letter takes its place, as the map is sorted. With
    // no drives at all, 'C' stays and toHost raises for it.
    if (!config_.drives.count(currentDrive_) && !config_.drives.empty()) {
        currentDrive_ = config_.drives.begin()->first;
    }
}

std::string Paths::currentDirectory(char drive) const {
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    auto it = currentDirs_.find(drive);
    return it != currentDirs_.end() ? it->second : std::string(1, drive) + ":\\";
}

std::string Paths::fullPath(std::string_view path, bool allowWildcards) const {
    std::string p(path);
    for (auto& c : p) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (p.empty() || !validName(p, allowWildcards)) {
        raise(kBadFileNameOrNumber);
    }
    std::string base;
    std::string rest;
    // Each branch pairs a base with the text still to be added to it. With C at "C:\Work",
    // "C:x.txt" gives base "C:\Work" and rest "x.txt", hence "C:\Work\x.txt", whichever drive is
    // current. UNC must be tested before the single backslash, since such a path begins with one
    // too.
    if (isUnc(p)) {
        auto s1 = p.find('\\', 2);
        if (s1 == std::string::npos || s1 == 2) {
            raise(kBadFileNameOrNumber);
        }
        auto s2 = p.find('\\', s1 + 1);
        base = p.substr(0, s2);
        // For "\\server\" s1 is 8 and base has 9 characters: a server followed by an empty share
        // name.
        if (base.size() == s1 + 1) {
            raise(kBadFileNameOrNumber);
        }
        rest = s2 == std::string::npos ? "" : p.substr(s2 + 1);
    } else if (auto d = driveOf(p)) {
        if (p.size() >= 3 && p[2] == '\\') {
            base = std::string(1, *d) + ":\\";
            rest = p.substr(3);
        } else {
            base = currentDirectory(*d);
            rest = p.substr(2);
        }
    } else if (p[0] == '\\') {
        base = std::string(1, currentDrive_) + ":\\";
        rest = p.substr(1);
    } else {
        base = currentDirectory();
        rest = p;
    }
    std::string root;
    std::vector<std::string> comps;
    splitFull(base, root, comps);
    for (auto& c : splitComponents(rest)) {
        comps.push_back(std::move(c));
    }
    // Re-apply ".." across the joined list.
    std::vector<std::string> norm;
    for (auto& c : comps) {
        if (c == "..") {
            if (!norm.empty()) {
                norm.pop_back();
            }
        } else {
            norm.push_back(std::move(c));
        }
    }
    return joinRoot(root, norm);
}

fs::path Paths::toHost(std::string_view path, bool allowWildcards) const {
    std::string full = fullPath(path, allowWildcards);
    std::string root;
    std::vector<std::string> comps;
    splitFull(full, root, comps);
    fs::path host;
    if (isUnc(root)) {
        auto it = config_.shares.find(root);
        if (it == config_.shares.end()) {
            raise(kPathNotFound);
        }
        host = it->second;
    } else {
        auto it = config_.drives.find(root[0]);
        if (it == config_.drives.end()) {
            raise(kPathNotFound);
        }
        host = it->second;
    }
    // Once a component is missing nothing below it can exist, so the remaining ones are added as
    // spelt without a look at the disk.
    bool parentExists = true;
    for (const auto& comp : comps) {
        fs::path exact = host / comp;
        std::error_code ec;
        // The exact spelling is tried first, so it wins where a folder holds both "Data" and
        // "data". symlink_status does not follow the link itself, so one whose target is gone
        // still counts as present. An error other than "not found" also keeps the spelling.
        if (!parentExists || fs::symlink_status(exact, ec).type() != fs::file_type::not_found) {
            host = std::move(exact);
            continue;
        }
        // No exact match: look for one that differs in letter case only. The folder's listing is
        // kept between calls, so that a folder filled with new names is not listed once per name.
        if (const std::optional<std::string> match = folderNames_->find(host, comp)) {
            host /= *match;
        } else {
            host = std::move(exact);
            parentExists = false;
        }
    }
    return host;
}

std::optional<std::string> Paths::toWindows(const fs::path& hostPath) const {
    fs::path p = fs::absolute(hostPath).lexically_normal();
    std::optional<std::string> best;
    std::size_t bestDepth = 0;
    auto consider = [&](const std::string& root, const fs::path& mapped) {
        fs::path m = mapped.lexically_normal();
        auto depth = prefixDepth(m, p);
        // Only a strictly deeper mapping replaces the best, so on a tie the earlier one stands:
        // drives before shares, lower letters first. With C at "/m/drive_c" and Z at "/",
        // "/m/drive_c/a" has depth 3 for C and 1 for Z, which gives "C:\a".
        if (!depth || (best && *depth <= bestDepth)) {
            return;
        }
        std::vector<std::string> comps;
        auto it = p.begin();
        // Skip the components of the mapping itself.
        std::size_t skip = 0;
        for (const auto& part : m) {
            if (!part.empty()) {
                ++skip;
            }
        }
        for (; it != p.end(); ++it) {
            if (it->empty()) {
                continue;
            }
            if (skip > 0) {
                --skip;
                continue;
            }
            comps.push_back(it->string());
        }
        best = joinRoot(root, comps);
        bestDepth = *depth;
    };
    for (const auto& [letter, host] : config_.drives) {
        consider(std::string(1, letter) + ":\\", host);
    }
    for (const auto& [name, host] : config_.shares) {
        consider(name, host);
    }
    return best;
}

Paths::Overlap Paths::overlap(std::string_view a, std::string_view b) const {
    // The host place of a path: its existing part with symbolic links resolved, the rest as spelt.
    const auto place = [this](std::string_view path) -> std::optional<fs::path> {
        try {
            std::error_code ec;
            fs::path resolved = fs::weakly_canonical(toHost(path), ec);
            if (ec) {
                return std::nullopt;
            }
            return resolved;
        } catch (const Error&) {
            return std::nullopt;
        }
    };
    const std::optional<fs::path> pa = place(a);
    const std::optional<fs::path> pb = place(b);
    if (!pa || !pb) {
        return Overlap::Apart;
    }
    // Components compared without regard to case: parts that do not exist yet keep their spelling.
    std::vector<std::string> ca;
    std::vector<std::string> cb;
    for (const auto& part : *pa) {
        if (!part.empty()) {
            ca.push_back(part.string());
        }
    }
    for (const auto& part : *pb) {
        if (!part.empty()) {
            cb.push_back(part.string());
        }
    }
    const std::size_t common = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!equalsNoCase(ca[i], cb[i])) {
            return Overlap::Apart;
        }
    }
    if (ca.size() == cb.size()) {
        return Overlap::Same;
    }
    // The shared components all agree here, so the longer path lies below the shorter. For
    // "/m/x/y" and "/m/x" the counts are 4 and 3, root included, and a is Inside.
    return ca.size() > cb.size() ? Overlap::Inside : Overlap::Contains;
}

std::string Paths::programFolder() const {
    auto w = toWindows(programHost_);
    // Empty when neither a drive nor a share covers the folder, which can happen once Z has been
    // taken out of the map.
    return w ? *w : std::string();
}

void Paths::changeDrive(char drive) {
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    if (!config_.drives.count(drive)) {
        raise(kDeviceUnavailable);
    }
    currentDrive_ = drive;
}

void Paths::changeDirectory(std::string_view path) {
    std::string full = fullPath(path);
    auto d = driveOf(full);
    // A share has no drive letter to keep a directory under, so a UNC path is refused.
    if (!d) {
        raise(kPathNotFound);
    }
    std::error_code ec;
    if (!fs::is_directory(toHost(full), ec)) {
        raise(kPathNotFound);
    }
    // Written last, after toHost has raised for an unmapped drive and the folder test has passed,
    // so a failed call leaves the old directory in place.
    currentDirs_[*d] = full;
}

std::string runningProgramBaseName() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.stem().string();
}

fs::path runningProgramDirectory() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        // The current directory stands in when the link cannot be read; this overload of
        // current_path throws if it fails as well.
        return fs::current_path();
    }
    return exe.parent_path();
}

} // namespace platform
