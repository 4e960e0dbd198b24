#pragma once
// Reading a compiled HTML help file (CHM) through chmlib: its topics and pictures by their path
// inside the file, its default topic and its table of contents. The help viewer shows these; nothing
// in a help file is run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct chmFile;

namespace platform {

class ChmFile {
public:
    struct TocEntry {
        std::string name;  // the title shown in the table of contents
        std::string local; // the topic's path inside the file, beginning with "/"
        int level = 0;     // 0 for the top level
    };

    // Opens a help file (a host path). Raises 53 "File not found" when there is no such file and
    // 57 "Device I/O error" when it is not a compiled help file.
    static std::unique_ptr<ChmFile> open(const std::filesystem::path& hostPath);
    ~ChmFile();
    ChmFile(const ChmFile&) = delete;
    ChmFile& operator=(const ChmFile&) = delete;

    // The bytes of the object at `path` ("/overview.html"; a leading "/" is added when missing), or
    // nullopt when the file holds no such object.
    std::optional<std::string> read(std::string_view path) const;
    // The topic shown first: the project's default topic, else the first entry of the table of
    // contents, else "".
    const std::string& defaultTopic() const { return defaultTopic_; }
    // The entries of the table of contents in their order; empty when the file has none.
    const std::vector<TocEntry>& tableOfContents() const { return toc_; }
    // The title of the help file, "" when it has none.
    const std::string& title() const { return title_; }

private:
    explicit ChmFile(chmFile* handle);
    void readSystemFile(std::string& contentsFile);

    chmFile* handle_;
    std::string defaultTopic_;
    std::string title_;
    std::vector<TocEntry> toc_;
};

// The entries of a table of contents in the sitemap form of HTML Help (nested lists of objects of
// type "text/sitemap" with the parameters Name and Local). Character references are decoded.
std::vector<ChmFile::TocEntry> parseSitemap(std::string_view sitemap);

} // namespace platform
