// ravenhold-offsite: the off-site repository of the modelled Windows machine (the machine named by
// RAVENHOLD_MACHINE, its [offsite] section) by hand:
//
//   ravenhold-offsite init                        creates the repository
//   ravenhold-offsite snapshots [COMPUTER]        lists the computer's snapshots, oldest first
//   ravenhold-offsite restore SNAPSHOT FOLDER [COMPUTER]
//                                                 restores a snapshot (its id, or "latest") into a
//                                                 host folder, from which the host is rebuilt
//   ravenhold-offsite unlock                      removes stale locks only (left by a restic that
//                                                 was killed, or older than 30 minutes); a lock of
//                                                 a restic that still runs stays
//
// COMPUTER defaults to the machine's computer name. Exit codes: 0 done, 1 the repository or restic
// failed (the reason on standard error), 2 wrong use, no machine or no [offsite] repository.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/machine.h"
#include "platform/offsite/offsite_store.h"

namespace {

constexpr const char* kUsage =
    "usage: ravenhold-offsite init\n"
    "       ravenhold-offsite snapshots [COMPUTER]\n"
    "       ravenhold-offsite restore SNAPSHOT FOLDER [COMPUTER]\n"
    "       ravenhold-offsite unlock    (removes stale locks only: those of a restic\n"
    "                                   that no longer runs; a running one keeps its lock)\n";

std::string tagValue(const platform::OffsiteSnapshot& snapshot, const std::string& name) {
    for (const std::string& tag : snapshot.tags) {
        if (tag.rfind(name + "=", 0) == 0) {
            return tag.substr(name.size() + 1);
        }
    }
    return "-";
}

} // namespace

int main(int argc, char** argv) {
    using namespace platform;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    const bool known = (command == "init" && args.size() == 1) ||
                       (command == "snapshots" && args.size() <= 2) ||
                       (command == "restore" && (args.size() == 3 || args.size() == 4)) ||
                       (command == "unlock" && args.size() == 1);
    if (!known) {
        std::cerr << kUsage;
        return 2;
    }
    std::unique_ptr<Machine> machine;
    std::optional<OffsiteSettings> settings;
    try {
        machine = Machine::fromEnvironment();
        settings = OffsiteSettings::fromConfig(machine->config());
    } catch (const std::exception& e) {
        std::cerr << "ravenhold-offsite: " << e.what() << "\n";
        return 2;
    }
    if (!settings) {
        std::cerr << "ravenhold-offsite: machine.ini of " << machine->directory().string()
                  << " names no [offsite] repository\n";
        return 2;
    }
    const std::size_t computerArg = command == "snapshots" ? 1 : 3;
    const std::string computer =
        args.size() > computerArg ? args[computerArg] : machine->workstation().info().computerName;
    const auto store = makeResticStore(machine->processes(), std::move(*settings));
    try {
        if (command == "init") {
            store->init();
            std::cout << "The off-site repository was created.\n";
        } else if (command == "snapshots") {
            const std::vector<OffsiteSnapshot> snapshots = store->snapshots(computer);
            std::cout << "Snapshots of " << computer << ": " << snapshots.size() << "\n";
            for (const OffsiteSnapshot& s : snapshots) {
                std::cout << s.shortId << "  " << s.time << "  version " << tagValue(s, "version")
                          << "  errors " << tagValue(s, "errors") << "  " << tagValue(s, "log") << "\n";
            }
        } else if (command == "unlock") {
            const std::size_t left = store->unlock();
            std::cout << "Stale locks of the off-site repository were removed; " << left
                      << (left == 0 ? " locks are left.\n"
                                    : " lock(s) left, held by a restic that still runs (or by another "
                                      "computer's, until it is 30 minutes old).\n");
        } else {
            store->restore(args[1], computer, args[2]);
            std::cout << "Snapshot " << args[1] << " of " << computer << " was restored into " << args[2]
                      << ".\n";
        }
    } catch (const Error& e) {
        std::cerr << "ravenhold-offsite: " << e.description() << "\n";
        return 1;
    }
    return 0;
}
