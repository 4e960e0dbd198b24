#pragma once
// The maker's downloads list as the update check reads it: pure text work on the downloaded
// document, apart from the download and the boxes of the check.

#include <string>
#include <string_view>

namespace ravenhold {

// The version text the list gives for the entry "<key>" (the program's "<title>^<home page
// path>^ifram_a"): the digits and points right after the first "<cell>" behind the entry, both
// found without regard to the case of ASCII letters; "" when the list has no such entry or no cell
// after it.
std::string VersionInDownloadsList(std::string_view document, std::string_view key);

// Each point-separated component of a version formatted as "0###" (at least one digit, a leading 0
// where a number has fewer than four: 1.1.16 -> 01.01.016); "" for a text shorter than 4
// characters. Raises platform::Error 5 for a text without a point and 13 for a component that is
// no number.
std::string PaddedVersion(std::string_view version);

} // namespace ravenhold
