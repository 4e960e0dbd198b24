#include "ravenhold/backup/restore/tool_commands.h"

#include <ostream>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/machine.h"
#include "ravenhold/backup/restore/restore.h"
#include "ravenhold/backup/restore/verify.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/backup_options.h"
#include "ravenhold/common/machine_run_lock.h"
#include "ravenhold/startup/registry/registry_api.h"

namespace ravenhold {

namespace {

// The position of `name` among the arguments, or -1.
int find(const std::vector<std::string>& arguments, std::string_view name) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (platform::equalsNoCase(arguments[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The argument after position `at` when it is no switch.
std::string operandAfter(const std::vector<std::string>& arguments, int at) {
    const std::size_t next = static_cast<std::size_t>(at) + 1;
    if (next < arguments.size() && !arguments[next].empty() && arguments[next].front() != '/') {
        return arguments[next];
    }
    return {};
}

// Takes the machine's run lock for a command (`purpose` as its record names it). Returns false after
// naming the holder on `err` when another run holds the lock in a mode that excludes `mode`.
bool takeRunLock(platform::Machine& machine, platform::RunLockMode mode, std::string_view purpose,
                 std::string_view command, std::ostream& err, std::unique_ptr<platform::RunLock>& lock) {
    platform::RunLockHolder holder;
    if (!TakeMachineRunLock(machine, mode, purpose, lock, holder)) {
        err << "Ravenhold " << command << ": " << holder.alreadyRunning() << ". Nothing was done.\n";
        return false;
    }
    return true;
}

int verify(platform::Machine& machine, const std::vector<std::string>& arguments, int at, std::ostream& out,
           std::ostream& err) {
    std::string folder = operandAfter(arguments, at);
    if (folder.empty()) {
        folder = SavedBackupTarget(machine);
        if (folder.empty()) {
            err << "Ravenhold /Verify: no folder given and no backup target saved\n";
            return kVerifyNotABackup;
        }
    }
    // Shared: verifies only read, but a backup or a restore changes what they read.
    std::unique_ptr<platform::RunLock> lock;
    if (!takeRunLock(machine, platform::RunLockMode::Shared, "verify", kSwitchVerify, err, lock)) {
        return kVerifyNotABackup; // 2: nothing was verified
    }
    const VerifyOutcome outcome =
        VerifyBackupFolder(machine.files(), folder, [&](const std::string& line) { out << line << '\n'; });
    out << outcome.summary(folder) << '\n';
    out.flush();
    return outcome.exitCode;
}

int restore(platform::Machine& machine, const std::vector<std::string>& arguments, int at, std::ostream& out,
            std::ostream& err, const RestoreConfirmation& confirm) {
    RestoreOptions options;
    options.folder = operandAfter(arguments, at);
    if (options.folder.empty()) {
        err << "Ravenhold /Restore: name the backup folder: Ravenhold /Restore FOLDER [/Yes] [/DryRun] "
               "[/SkipVerCheck] [/Incomplete]\n";
        return kRestoreRefused;
    }
    options.confirmed = find(arguments, kSwitchYes) >= 0;
    options.dryRun = find(arguments, kSwitchDryRun) >= 0;
    options.skipVersionCheck = find(arguments, kSwitchSkipVersionCheck) >= 0;
    options.allowIncomplete = find(arguments, kSwitchIncomplete) >= 0;
    if (confirm) {
        const std::string folder = options.folder;
        options.confirm = [confirm, folder](const std::vector<std::string>& actions) {
            return confirm(folder, actions);
        };
    }
    // Alone for the whole restore: a backup started now would replace the folder being restored from
    // with a copy of the half-restored host.
    std::unique_ptr<platform::RunLock> lock;
    if (!takeRunLock(machine, platform::RunLockMode::Exclusive, "restore", kSwitchRestore, err, lock)) {
        return kRestoreRefused;
    }
    HostRestore restore(machine, out);
    return restore.run(options);
}

} // namespace

std::string SavedBackupTarget(platform::Machine& machine) {
    std::string target;
    AttemptQuietly([&] {
        RegistryAPI registry(machine.registry(), machine.codePage());
        target =
            registry.GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "BackupTargetPath", REG_SZ, "").toText();
    });
    return target;
}

std::optional<int> RunToolCommand(platform::Machine& machine, const std::vector<std::string>& arguments,
                                  std::ostream& out, std::ostream& err, const RestoreConfirmation& confirm) {
    if (const int at = find(arguments, kSwitchVerify); at >= 0) {
        return verify(machine, arguments, at, out, err);
    }
    if (const int at = find(arguments, kSwitchRestore); at >= 0) {
        return restore(machine, arguments, at, out, err, confirm);
    }
    return std::nullopt;
}

} // namespace ravenhold
