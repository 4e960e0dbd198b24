// The off-site store over restic: its settings, snapshots of a folder in a local repository and
// what deduplication saves, the retention (a failed run's snapshot never displaces a good one),
// restore, failures (password, repository, program, a lock), a repository that does not answer or
// stalls, stale locks, and an SFTP repository.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/offsite/offsite_retention.h"
#include "platform/offsite/offsite_store.h"
#include "platform/process/processes.h"
#include "tests/support/sftp_server.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::OffsiteSettings;
using platform::OffsiteSnapshot;
using testing_support::TempMachine;

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kHost = "KOVRA1";

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
    }
    return bytes;
}

std::vector<std::string> shortIds(const std::vector<OffsiteSnapshot>& snapshots) {
    std::vector<std::string> ids;
    for (const OffsiteSnapshot& s : snapshots) {
        ids.push_back(s.shortId);
    }
    return ids;
}

// A machine with an [offsite] section (the repository and password file relative to the machine
// folder, restic's cache inside it) and the processes to start restic with.
class OffsiteTest : public ::testing::Test {
protected:
    explicit OffsiteTest(const std::string& settings = "repository=offsite-repo\n")
        : machine_("[offsite]\n" + settings + "password_file=offsite.secret\ncache_dir=restic-cache\n"),
          config_(machine_.config()), paths_(config_, machine_.driveC()),
          processes_(platform::makePosixProcesses(paths_)) {
        writeSecret(kPassword);
    }

    void writeSecret(const std::string& password,
                     fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path file = machine_.dir() / "offsite.secret";
        writeFile(file, password + "\n");
        fs::permissions(file, perms);
    }

    // The store of the machine's settings, with changes to the settings first.
    std::unique_ptr<platform::OffsiteStore> store(const std::function<void(OffsiteSettings&)>& change = {}) {
        std::optional<OffsiteSettings> settings = OffsiteSettings::fromConfig(config_);
        EXPECT_TRUE(settings.has_value());
        if (change) {
            change(*settings);
        }
        return platform::makeResticStore(*processes_, *settings);
    }

    // The backup target: a large greeting, small configuration files.
    fs::path filledFolder() {
        const fs::path folder = machine_.driveD() / "KovraBackup";
        writeFile(folder / "Stream Files" / "greeting.wav", randomBytes(2 << 20, 1));
        writeFile(folder / "KovraReg.reg", "Windows Registry Editor Version 5.00\r\n");
        writeFile(folder / "logs" / "Ravenhold_Log_081203_15_45_07.TXT", "Starting\r\n");
        return folder;
    }

    platform::OffsiteBackupRequest request(const fs::path& folder, const std::string& time = {},
                                           const std::string& host = kHost, int errors = 0) {
        platform::OffsiteBackupRequest r;
        r.folder = folder;
        r.host = host;
        r.tags = {"version=4.0(4.291)", "errors=" + std::to_string(errors)};
        r.time = time;
        return r;
    }

    TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::Processes> processes_;
};

TEST(OffsiteSettingsTest, ReadFromTheMachine) {
    struct Case {
        const char* name;
        std::string ini;
        std::function<void(const fs::path& machine, const std::optional<OffsiteSettings>&)> check;
    };
    const Case cases[] = {
        {"no section: no off-site copies", "", [](const fs::path&, const auto& s) { EXPECT_FALSE(s); }},
        {"no repository: no off-site copies", "[offsite]\npassword_file=x\n",
         [](const fs::path&, const auto& s) { EXPECT_FALSE(s); }},
        {"defaults; relative paths against the machine folder",
         "[offsite]\nrepository=repo\npassword_file=secret\n",
         [](const fs::path& machine, const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->repository, (machine / "repo").string());
             EXPECT_EQ(s->passwordFile, machine / "secret");
             EXPECT_EQ(s->keepDaily, 7);
             EXPECT_EQ(s->keepWeekly, 4);
             EXPECT_EQ(s->keepMonthly, 12);
             EXPECT_EQ(s->restic, "restic");
             EXPECT_TRUE(s->options.empty());
             EXPECT_TRUE(s->cacheDir.empty());
         }},
        {"a backend location is kept as written; options in order",
         "[offsite]\nrepository=sftp:backup@vault:/srv/kovra\npassword_file=/etc/offsite.secret\n"
         "keep_daily=0\nkeep_weekly=2\nkeep_monthly=0\ntimeout=9\nrestic=/opt/restic/restic\n"
         "option=sftp.command=ssh vault -s sftp\noption=sftp.connections=2\n",
         [](const fs::path&, const auto& s) {
             ASSERT_TRUE(s);
             EXPECT_EQ(s->repository, "sftp:backup@vault:/srv/kovra");
             EXPECT_EQ(s->passwordFile, "/etc/offsite.secret");
             EXPECT_EQ(s->keepDaily, 0);
             EXPECT_EQ(s->keepWeekly, 2);
             EXPECT_EQ(s->timeoutSeconds, 9);
             EXPECT_EQ(s->restic, "/opt/restic/restic");
             EXPECT_EQ(s->options,
                       (std::vector<std::string>{"sftp.command=ssh vault -s sftp", "sftp.connections=2"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine(c.ini);
        c.check(machine.dir(), OffsiteSettings::fromConfig(machine.config()));
    }
}

TEST(OffsiteSettingsTest, RefusesWhatIsNotValid) {
    const char* cases[] = {
        "[offsite]\nrepository=repo\n",
        "[offsite]\nrepository=repo\npassword_file=s\nkeep_daily=-1\n",
        "[offsite]\nrepository=repo\npassword_file=s\nkeep_weekly=four\n",
        "[offsite]\nrepository=repo\npassword_file=s\ntimeout=0\n",
    };
    for (const char* ini : cases) {
        SCOPED_TRACE(ini);
        TempMachine machine(ini);
        try {
            OffsiteSettings::fromConfig(machine.config());
            ADD_FAILURE() << "accepted";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::kInvalidProcedureCall);
            EXPECT_NE(e.description().find("[offsite]"), std::string::npos) << e.description();
        }
    }
}

TEST_F(OffsiteTest, SecondSnapshotOfAnUnchangedFolderAddsAlmostNothing) {
    auto repository = store();
    repository->init();
    const fs::path folder = filledFolder();

    std::vector<platform::OffsiteProgress> seen;
    const auto first =
        repository->backup(request(folder), [&](const platform::OffsiteProgress& p) { seen.push_back(p); });
    EXPECT_EQ(first.files, 3u);
    EXPECT_EQ(first.filesNew, 3u);
    EXPECT_GE(first.bytesAdded, 2u << 20);
    EXPECT_FALSE(first.incomplete);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().totalBytes, first.bytes);
    EXPECT_EQ(seen.back().bytesDone, first.bytes);

    const auto second = repository->backup(request(folder), {});
    EXPECT_NE(second.snapshotId, first.snapshotId);
    EXPECT_EQ(second.files, 3u);
    EXPECT_EQ(second.filesNew, 0u);
    EXPECT_LT(second.bytesAdded, second.bytes / 100);

    const std::vector<OffsiteSnapshot> snapshots = repository->snapshots(kHost);
    EXPECT_EQ(shortIds(snapshots), (std::vector<std::string>{first.snapshotId, second.snapshotId}));
    for (const OffsiteSnapshot& s : snapshots) {
        EXPECT_EQ(s.host, kHost);
        for (const char* tag : {platform::kOffsiteTag, "version=4.0(4.291)", "errors=0"}) {
            EXPECT_NE(std::find(s.tags.begin(), s.tags.end(), tag), s.tags.end()) << tag;
        }
    }
    EXPECT_TRUE(repository->snapshots("OTHER").empty());
}

TEST_F(OffsiteTest, RestoreGivesBackTheFolderAsItWas) {
    auto repository = store();
    repository->init();
    const fs::path folder = filledFolder();
    const auto kept = repository->backup(request(folder), {});
    writeFile(folder / "KovraReg.reg", "changed afterwards");
    repository->backup(request(folder, {}, "OTHER"), {});

    for (const std::string& which : {kept.snapshotId, std::string("latest")}) {
        SCOPED_TRACE(which);
        const fs::path into = machine_.dir() / ("restored-" + which);
        repository->restore(which, kHost, into);
        EXPECT_EQ(testing_support::readHostFile(into / "KovraReg.reg"),
                  "Windows Registry Editor Version 5.00\r\n");
        EXPECT_EQ(fs::file_size(into / "Stream Files" / "greeting.wav"), 2u << 20);
        EXPECT_TRUE(fs::exists(into / "logs" / "Ravenhold_Log_081203_15_45_07.TXT"));
    }
}

TEST_F(OffsiteTest, RetentionRemovesOnlyWhatItShould) {
    auto repository = store([](OffsiteSettings& s) {
        s.keepDaily = 2;
        s.keepWeekly = 0;
        s.keepMonthly = 0;
    });
    repository->init();
    const fs::path folder = filledFolder();
    std::vector<std::string> ids;
    for (const char* time :
         {"2026-01-01 10:00:00", "2026-01-01 11:00:00", "2026-01-02 09:00:00", "2026-01-09 09:00:00"}) {
        ids.push_back(repository->backup(request(folder, time), {}).snapshotId);
    }
    // Another computer's snapshots are outside this host's retention.
    const std::string other =
        repository->backup(request(folder, "2025-06-01 09:00:00", "OTHER"), {}).snapshotId;

    std::vector<std::string> removed = shortIds(repository->applyRetention(kHost).remove);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected = {ids[0], ids[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(shortIds(repository->snapshots(kHost)), (std::vector<std::string>{ids[2], ids[3]}));
    EXPECT_EQ(shortIds(repository->snapshots("OTHER")), std::vector<std::string>{other});

    // No rule at all: nothing is removed.
    auto keepAll = store([](OffsiteSettings& s) { s.keepDaily = s.keepWeekly = s.keepMonthly = 0; });
    EXPECT_TRUE(keepAll->applyRetention(kHost).remove.empty());
    EXPECT_EQ(repository->snapshots(kHost).size(), 2u);
}

TEST_F(OffsiteTest, ARunWithErrorsNeverDisplacesAGoodSnapshot) {
    auto repository = store([](OffsiteSettings& s) {
        s.keepDaily = 1;
        s.keepWeekly = 0;
        s.keepMonthly = 0;
    });
    repository->init();
    const fs::path folder = filledFolder();
    const std::string good = repository->backup(request(folder, "2026-01-05 02:00:00"), {}).snapshotId;
    // The afternoon's runs with the SQL service stopped.
    const std::string noon =
        repository->backup(request(folder, "2026-01-05 12:00:00", kHost, 4), {}).snapshotId;
    EXPECT_TRUE(repository->applyRetention(kHost).remove.empty());
    const std::string evening =
        repository->backup(request(folder, "2026-01-05 18:00:00", kHost, 4), {}).snapshotId;

    const platform::OffsiteRetentionPlan plan = repository->applyRetention(kHost);
    EXPECT_EQ(shortIds(plan.remove), std::vector<std::string>{noon});
    EXPECT_EQ(plan.newestWithoutErrors, good);
    EXPECT_EQ(plan.keptWithErrors, 1u);
    EXPECT_EQ(shortIds(repository->snapshots(kHost)), (std::vector<std::string>{good, evening}));
}

TEST_F(OffsiteTest, FailuresCarryResticsReason) {
    store()->init();
    const fs::path folder = filledFolder();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(OffsiteSettings&)> change;
        long number;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong password",
         [&] { writeSecret("not the password"); },
         {},
         platform::kDeviceIOError,
         "wrong password"},
        {"password file readable by others",
         [&] {
             writeSecret(kPassword, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {},
         platform::kPermissionDenied,
         "chmod 600"},
        {"password file missing",
         [&] { fs::remove(machine_.dir() / "offsite.secret"); },
         {},
         platform::kPermissionDenied,
         "offsite.secret"},
        {"no repository there",
         {},
         [&](OffsiteSettings& s) { s.repository = (machine_.dir() / "none").string(); },
         platform::kDeviceIOError,
         "config"},
        {"restic missing",
         {},
         [](OffsiteSettings& s) { s.restic = "/nonexistent/restic"; },
         platform::kFileNotFound,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSecret(kPassword);
        if (c.arrange) {
            c.arrange();
        }
        try {
            store(c.change)->backup(request(folder), {});
            ADD_FAILURE() << "no failure";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.detail();
            EXPECT_NE(e.description().find(c.reason), std::string::npos) << e.description();
            EXPECT_EQ(e.detail().find("not the password"), std::string::npos);
            EXPECT_EQ(e.detail().find(kPassword), std::string::npos);
        }
    }
    writeSecret(kPassword);
    EXPECT_TRUE(store()->snapshots(kHost).empty());
}

// An SFTP repository whose server accepts the connection and then never answers.
class UnansweringRepositoryTest : public OffsiteTest {
protected:
    UnansweringRepositoryTest()
        : OffsiteTest("repository=sftp:nobody@127.0.0.1:/repo\ntimeout=2\noption=sftp.command=/usr/bin/ssh "
                      "-F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o "
                      "UserKnownHostsFile=/dev/null -p " +
                      std::to_string(port_.port()) + " nobody@127.0.0.1 -s sftp\n") {}
    static testing_support::SilentPort port_;
};
testing_support::SilentPort UnansweringRepositoryTest::port_;

TEST_F(UnansweringRepositoryTest, FailsWithinTheTimeOut) {
    if (!testing_support::SftpServer::available()) {
        GTEST_SKIP() << "the ssh client is not installed";
    }
    const auto before = std::chrono::steady_clock::now();
    try {
        store()->backup(request(filledFolder()), {});
        ADD_FAILURE() << "no failure";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::kDeviceIOError);
        EXPECT_NE(e.description().find("did not answer within 2 seconds"), std::string::npos)
            << e.description();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
}

// restic's output as a stand-in made here gives it: a repository that stalls, a lock, long errors.
TEST_F(OffsiteTest, ReadsResticsOutputWithBounds) {
    const std::string status = R"({"message_type":"status","percent_done":0.5,"total_files":3,)"
                               R"("files_done":1,"total_bytes":1000,"bytes_done")";
    struct Case {
        const char* name;
        std::string script;               // the body of a shell script
        const char* failure;              // nullptr: the snapshot is made
        const char* repository = nullptr; // instead of the machine's
    };
    const Case cases[] = {
        {"status lines every tenth of a second while no byte moves: stopped as a stall",
         "i=0\nwhile [ $i -lt 100 ]; do echo '" + status +
             ":500}'; sleep 0.1; i=$((i+1)); done\n"
             "echo 'Fatal: gave up by itself' >&2; exit 1\n",
         "the off-site repository made no progress for 1 seconds; restic was stopped"},
        {"restic's retries on its error output while no byte moves: stopped as a stall",
         "echo '" + status +
             ":500}'\ni=0\nwhile [ $i -lt 20 ]; do echo 'Save(<data/5107e55a>) returned error, "
             "retrying after 552ms: connection reset' >&2; sleep 0.5; i=$((i+1)); done\nexit 1\n",
         "the off-site repository made no progress for 1 seconds; restic was stopped"},
        {"slow progress for longer than the time-out is life",
         "for n in 100 200 300 400 500 600 700 800; do echo '" + status +
             ":'$n'}'; sleep 0.3; done\n"
             "echo "
             "'{\"message_type\":\"summary\",\"total_files_processed\":3,\"snapshot_id\":\"5107e55a\"}'\n",
         nullptr},
        {"a locked repository names the lock's holder",
         "cat >&2 <<'EOF'\nunable to create lock in backend: repository is already locked exclusively by PID "
         "4242 on vault by backup (UID 1000, GID 1000)\nlock was created at 2026-01-05 02:00:01 (3m ago)\n"
         "storage ID 1a2b3c4d\nthe `unlock` command can be used to remove stale locks\nEOF\nexit 1\n",
         "restic: unable to create lock in backend: repository is already locked exclusively by PID 4242 on "
         "vault by backup (UID 1000, GID 1000); lock was created at 2026-01-05 02:00:01 (3m ago); storage "
         "ID 1a2b3c4d; the `unlock` command"},
        {"the password of a repository location is not repeated",
         "echo 'Fatal: unable to open config file: Stat: Head \"https://backup:s3cr3t@vault:8000/config\": "
         "EOF' "
         ">&2; exit 1\n",
         "restic: unable to open config file: Stat: Head \"https://backup:***@vault:8000/config\": EOF",
         "rest:https://backup:s3cr3t@vault:8000/"},
        {"a very long error line is cut", "head -c 20000 /dev/zero | tr '\\0' x >&2; exit 1\n",
         "restic: xxxx"},
    };
    const fs::path standIn = machine_.dir() / "restic-stand-in";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(standIn, "#!/bin/sh\n" + c.script);
        fs::permissions(standIn, fs::perms::owner_all);
        auto repository = store([&](OffsiteSettings& s) {
            s.restic = standIn.string();
            s.timeoutSeconds = 1;
            if (c.repository != nullptr) {
                s.repository = c.repository;
            }
        });
        const auto before = std::chrono::steady_clock::now();
        try {
            const auto result = repository->backup(request(machine_.dir()), {});
            EXPECT_EQ(c.failure, nullptr) << "made " << result.snapshotId;
        } catch (const platform::Error& e) {
            ASSERT_NE(c.failure, nullptr) << e.description();
            EXPECT_EQ(e.number(), platform::kDeviceIOError);
            EXPECT_EQ(e.description().rfind(c.failure, 0), 0u) << e.description();
            EXPECT_LE(e.description().size(), 420u);
            EXPECT_EQ(e.detail().find("s3cr3t"), std::string::npos);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(6));
    }
}

// A lock left by a restic that was killed stops the retention until it is removed; the lock of a
// restic that still runs stays.
TEST_F(OffsiteTest, StaleLocksAreRemovedAndTheirHolderNamed) {
    auto repository = store([](OffsiteSettings& s) {
        s.keepDaily = 1;
        s.keepWeekly = s.keepMonthly = 0;
    });
    repository->init();
    const fs::path folder = filledFolder();
    repository->backup(request(folder, "2026-01-05 02:00:00"), {});
    repository->backup(request(folder, "2026-01-05 03:00:00"), {});

    // A restic that holds its lock while it waits for a standard input that never ends.
    const std::optional<OffsiteSettings> settings = OffsiteSettings::fromConfig(config_);
    platform::HostCommand holder;
    holder.program = "/bin/sh";
    holder.arguments = {"-c",
                        "sleep 60 | restic --repo \"$0\" --password-file \"$1\" --cache-dir \"$2\" "
                        "backup --stdin >/dev/null 2>&1 & echo $!; wait",
                        settings->repository, settings->passwordFile.string(), settings->cacheDir.string()};
    auto process = processes_->startHost(holder);
    std::string pid;
    ASSERT_EQ(process->nextLine(pid, 10000), platform::HostProcess::Output::Line);
    const fs::path locks = fs::path(settings->repository) / "locks";
    for (int i = 0; i < 200 && (!fs::exists(locks) || fs::is_empty(locks)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(fs::is_empty(locks));

    EXPECT_EQ(repository->unlock(), 1u);
    try {
        repository->applyRetention(kHost);
        ADD_FAILURE() << "the retention ran beside a lock";
    } catch (const platform::Error& e) {
        EXPECT_NE(e.description().find("is already locked by PID " + pid + " on "), std::string::npos)
            << e.description();
    }
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    for (int i = 0; i < 200 && ::kill(std::stoi(pid), 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THROW(repository->applyRetention(kHost), platform::Error);
    EXPECT_EQ(repository->unlock(), 0u);
    EXPECT_EQ(repository->applyRetention(kHost).remove.size(), 1u);
}

class SftpRepositoryTest : public ::testing::Test {};

TEST_F(SftpRepositoryTest, TwoSnapshotsOverSftp) {
    if (!testing_support::SftpServer::available()) {
        GTEST_SKIP() << "openssh-server is not installed";
    }
    testing_support::TempDir serverFolder;
    testing_support::SftpServer server(serverFolder / "sshd");
    const fs::path repositoryPath = serverFolder / "repository";
    TempMachine machine(
        "[offsite]\nrepository=" + server.resticRepository(repositoryPath) +
        "\npassword_file=offsite.secret\ncache_dir=restic-cache\ntimeout=30\noption=sftp.command=" +
        server.sshCommand() + "\n");
    writeFile(machine.dir() / "offsite.secret", std::string(kPassword) + "\n");
    fs::permissions(machine.dir() / "offsite.secret", fs::perms::owner_read | fs::perms::owner_write);
    const platform::MachineConfig config = machine.config();
    platform::Paths paths(config, machine.driveC());
    auto processes = platform::makePosixProcesses(paths);
    auto repository = platform::makeResticStore(*processes, *OffsiteSettings::fromConfig(config));

    repository->init();
    EXPECT_TRUE(fs::exists(repositoryPath / "config"));
    const fs::path folder = machine.driveD() / "KovraBackup";
    writeFile(folder / "Stream Files" / "greeting.wav", randomBytes(1 << 20, 2));
    platform::OffsiteBackupRequest request;
    request.folder = folder;
    request.host = kHost;
    const auto first = repository->backup(request, {});
    const auto second = repository->backup(request, {});
    EXPECT_GE(first.bytesAdded, 1u << 20);
    EXPECT_LT(second.bytesAdded, second.bytes / 100);
    EXPECT_EQ(shortIds(repository->snapshots(kHost)),
              (std::vector<std::string>{first.snapshotId, second.snapshotId}));
}

} // namespace
