#pragma once
// ToolsSiteAddress: the scheme and host of the maker's tools web site, without a trailing slash
// ("https://tools.example.com"). The update check builds its addresses on it (downloads list, the
// program's home page) and two messages of the catalogue show its host name. The main window reads
// the stored value afresh each time it uses the site (each update check, the start-up script), so
// a value changed or deleted while the program runs counts; without a usable one the default
// below holds.

#include <optional>
#include <string>
#include <string_view>

namespace ravenhold {

// Default of ToolsSiteAddress: the maker's tools site over https, under a reserved name that reaches
// no one until the installation names the real host, so that an unconfigured installation never
// contacts a third party. An administrator sets the value "ToolsSiteAddress" of the program's
// settings key.
inline constexpr std::string_view kDefaultToolsSiteAddress = "https://tools.halvex.example";

// The address a stored value of ToolsSiteAddress stands for: the value without surrounding blanks
// and final slashes, when it is "http://" or "https://" (either letter case) followed by a host
// name, optionally with ":port", and nothing else; nullopt for any other value ("127.0.0.5:8080"
// without a scheme, "https://" without a host, an address with a path, a query or a blank inside).
std::optional<std::string> UsableToolsSiteAddress(std::string_view value);

// The host name of a web address: what follows "scheme://" up to the first "/", ":" or "?"
// ("http://tools.example.com:8080/x" -> "tools.example.com"); an address without a scheme is
// taken as starting with its host.
std::string HostNameOfAddress(std::string_view address);

} // namespace ravenhold
