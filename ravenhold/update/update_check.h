#pragma once
// The update check (module modUpdateCheck): compares the running program's version with the one the
// maker publishes in the downloads list of its tools web site, and hands the running version to the
// start-up script beside the program.
//
// The downloads list is fetched through the machine's HTTP facility, which bounds every download
// (time-out, size, redirects) and verifies TLS: the check blocks the window for at most the
// facility's time-out. The list is read only for the entry "<title>^<home page path>^ifram_a" and the
// version after the next "<cell>".

#include <string>
#include <string_view>

namespace ravenhold {

class Program;

// The program's title in the downloads list, and the path of its home page on the tools web site.
inline constexpr std::string_view kApplicationTitle = "Disaster Recovery Backup (Pelx) Kovra";
inline constexpr std::string_view kHomePagePath = "/Applications/Kovra/PELX/PELX.html";
inline constexpr std::string_view kDownloadsListPath = "/SiteList/AllDownloads/AllDownloads.XML";
inline constexpr std::string_view kDownloadAgent = "HTTP Generic";

class UpdateCheck {
public:
    explicit UpdateCheck(Program& program);

    // The interactive check: "Unable to contact ..." when no published version can be found, "You
    // have the most up to date version ..." when the running version is as new, otherwise an OK /
    // Cancel box whose OK opens the home page with the shell (a browser that does not come up is
    // named in a box of its own). The texts are fixed English ones.
    void checkForUpdatedVersion_Foreground(const std::string& homePage, const std::string& title);
    // Starts "test.bat" beside the program with the running version, the home page and the title,
    // minimised, without waiting. A missing script or any failure is passed over.
    void LaunchVersionScript(const std::string& homePage, const std::string& title);
    // The padded published version, or "" when it cannot be determined.
    std::string GetPublishedVersion(const std::string& homePage, const std::string& title);
    // The document at `address` as text (ANSI code page), or what could be read of it.
    std::string DownloadText(const std::string& address, int accessType);
    // Each point-separated component formatted as "0###" (at least one digit, a leading 0 where a
    // number has fewer than four: 1.1.16 -> 01.01.016); "" for a text shorter than 4 characters. A
    // text without a point or with a component that is no number shows the error box and gives "".
    std::string PadVersionString(const std::string& version);

    // The running version: major, minor and revision joined by "." (1.1.16).
    static std::string RunningVersion();
    // The home page of this program on the tools web site.
    std::string homePageAddress() const;

private:
    Program& program_;
};

} // namespace ravenhold
