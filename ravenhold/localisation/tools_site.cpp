#include "ravenhold/localisation/tools_site.h"

#include "platform/core/text.h"

namespace ravenhold {

std::optional<std::string> UsableToolsSiteAddress(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    while (!value.empty() && value.back() == '/') {
        value.remove_suffix(1);
    }
    const auto scheme = value.find("://");
    if (scheme == std::string_view::npos || !(platform::equalsNoCase(value.substr(0, scheme), "http") ||
                                              platform::equalsNoCase(value.substr(0, scheme), "https"))) {
        return std::nullopt;
    }
    const std::string_view rest = value.substr(scheme + 3);
    // The host (and port): the home page and the downloads list are appended as paths.
    if (rest.empty() || rest.front() == ':' || rest.find_first_of("/?#@ \t\\") != std::string_view::npos) {
        return std::nullopt;
    }
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    return std::string(value);
}

std::string HostNameOfAddress(std::string_view address) {
    if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    return std::string(address.substr(0, address.find_first_of("/:?")));
}

} // namespace ravenhold
