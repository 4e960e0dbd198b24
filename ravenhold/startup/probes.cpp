#include "ravenhold/startup/probes.h"

#include <memory>
#include <string>

#include "platform/core/error.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/log/error_line.h"

namespace ravenhold {

namespace {

std::string inside(std::string_view folder, std::string_view name) {
    return WithFinalBackslash(std::string(folder)) + std::string(name);
}

} // namespace

bool EnsureTempFolder(platform::FileSystem& files, std::string_view programFolder) {
    const std::string tempFolder = inside(programFolder, "TempFolder");
    if (files.folderExists(tempFolder)) {
        return false;
    }
    return !AttemptQuietly([&] { files.createFolder(tempFolder); });
}

bool CanWriteToFolder(platform::FileSystem& files, std::string_view folder) {
    const std::string probe = std::string(folder) + "temp.txt";
    bool created = false;
    try {
        auto file = files.open(probe, platform::OpenMode::Write);
        created = true;
        file->write("\xFF\xFE"); // an empty Unicode text file: its byte-order mark
        file->close();
        if (!files.fileExists(probe)) {
            return false;
        }
        files.deleteFile(probe, true);
        return true;
    } catch (const platform::Error&) {
        // A probe that failed half-way is not left in the folder: a refused backup leaves nothing there.
        if (created) {
            try {
                files.deleteFile(probe, true);
            } catch (const platform::Error&) {
            }
        }
        return false;
    }
}

bool IsPrimaryFailoverNode(RegistryAPI& registry) {
    try {
        if (!registry.KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\TwCsNodeMgr")) {
            return false;
        }
        return registry
                   .GetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\TwCsNodeMgr\\1.0", "Primary",
                                REG_DWORD, 0)
                   .toLong() == 1;
    } catch (const platform::Error&) {
        return false;
    }
}

bool bExchange2007MailstorePresent(const HostVersion& localHostVersion, platform::sql::SqlServer& sqlServer,
                                   ui::UiPort& ui, std::string_view title) {
    if (!IsHostVersionAtLeast(localHostVersion, 5, 0, 0, 0)) {
        return false;
    }
    const auto report = [&](const platform::Error& e) {
        ui.messageBox("Error in bExchange2007MailstorePresent:" + e.description(), ui::vbOKOnly, title);
    };
    // The query: a read-only connection and the statement's rows, opened in one step.
    bool present = false;
    std::unique_ptr<platform::sql::Connection> connection;
    std::unique_ptr<platform::sql::Rows> rows;
    Attempt(
        [&] {
            connection = sqlServer.openConnection(kHostDatabaseConnection);
            rows = connection->execute(kExchange2007MailstoresQuery);
        },
        report);
    if (!Attempt(
            [&] {
                if (!rows) {
                    // The query object exists but never opened, as ADO says of a closed recordset.
                    platform::raise(3704, "Operation is not allowed when the object is closed.");
                }
                present = !rows->eof();
            },
            report)) {
        present = true;
    }
    // Closing and releasing the query; nothing of it can fail here.
    rows.reset();
    connection.reset();
    return present;
}

bool SetProcessPriority(platform::Processes& processes, std::uint32_t priorityClass) {
    try {
        return processes.setPriorityClass(priorityClass);
    } catch (const platform::Error&) {
        return false;
    }
}

} // namespace ravenhold
