// sqlbackup list FILE             lists the backup sets of FILE: number, database, time, size and
//                                 whether the checksum holds
// sqlbackup restore FILE N OUT    writes backup set N of FILE into the SQLite file OUT, verifying
//                                 its checksum (OUT is replaced; removed again when the check fails)
// Exit codes: 0 done (all checksums good); 1 a damaged or incomplete set, or a failed restore;
// 2 wrong usage or an unreadable file.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "platform/sql/backup_format.h"

namespace {

int usage() {
    std::fputs("usage: sqlbackup list FILE\n"
               "       sqlbackup restore FILE SET OUT.sqlite\n",
               stderr);
    return 2;
}

std::string localTime(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int list(const char* file) {
    bool garbage = false;
    auto sets = platform::sql::listBackupSets(file, true, &garbage);
    std::printf("%-4s %-24s %-19s %14s  %s\n", "Set", "Database", "Time", "Size", "Checksum");
    int status = 0;
    for (const auto& s : sets) {
        const char* check = !s.header.complete ? "incomplete" : s.checksumOk ? "ok" : "BAD";
        if (!s.header.complete || !s.checksumOk) {
            status = 1;
        }
        std::printf("%-4d %-24s %-19s %14llu  %s\n", s.number, s.header.database.c_str(),
                    localTime(s.header.time).c_str(), static_cast<unsigned long long>(s.header.imageSize),
                    check);
    }
    if (garbage) {
        std::printf("(the file goes on with bytes that are not a backup set)\n");
        status = 1;
    }
    if (sets.empty() && !garbage) {
        std::printf("(no backup sets)\n");
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    std::string command = argv[1];
    try {
        if (command == "list" && argc == 3) {
            return list(argv[2]);
        }
        if (command == "restore" && argc == 5) {
            char* end = nullptr;
            long number = std::strtol(argv[3], &end, 10);
            if (*argv[3] == '\0' || *end != '\0' || number < 1) {
                return usage();
            }
            try {
                platform::sql::restoreBackupSet(argv[2], static_cast<int>(number), argv[4]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "sqlbackup: %s\n", e.what());
                return 1;
            }
            std::printf("restored set %ld of %s into %s\n", number, argv[2], argv[4]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sqlbackup: %s\n", e.what());
        return 2;
    }
    return usage();
}
