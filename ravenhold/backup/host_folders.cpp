// The host server's folders as its registry values name them: pure text work on those values, apart
// from the steps that copy the folders.

#include <string>
#include <string_view>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "ravenhold/backup/config_capture.h"

namespace ravenhold {

std::string EventMonitoringDatabaseFolder(std::string_view servicePath, std::string_view rootPath) {
    using platform::Paths;
    std::string folder = Paths::parentFolderName(Paths::parentFolderName(servicePath)) + "\\database";
    if (!platform::containsNoCase(folder, "%brayfield%")) {
        return folder;
    }
    constexpr std::string_view kPlaceholder = "%Brayfield%\\";
    std::string rest;
    std::size_t from = 0;
    for (std::size_t at; (at = platform::findNoCase(folder, kPlaceholder, from)) != std::string::npos;
         from = at + kPlaceholder.size()) {
        rest.append(folder, from, at - from);
    }
    rest.append(folder, from, std::string::npos);
    return std::string(rootPath) + rest;
}

} // namespace ravenhold
