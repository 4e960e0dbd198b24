#pragma once
// One modelled Windows machine: its settings and every platform facility the programs use, over
// the machine directory. Programs receive a Machine and take their facilities from it; tests build
// one over a temporary directory and replace single facilities with fault-injecting wrappers.
//
// Ownership and threads: the Machine owns its facilities; a reference taken from it stays valid until
// that facility is replaced or the Machine is destroyed. Opening, replacing and offsiteStore() run on
// one thread, with no other thread using the machine meanwhile; each facility's header says which of
// its calls may run on other threads.

#include <filesystem>
#include <memory>

#include "platform/certificates/certificate_store.h"
#include "platform/core/clock.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/core/regional_formats.h"
#include "platform/directory/directory.h"
#include "platform/files/filesystem.h"
#include "platform/http/http.h"
#include "platform/offsite/offsite_store.h"
#include "platform/process/processes.h"
#include "platform/registry/registry.h"
#include "platform/scheduler/scheduler.h"
#include "platform/shell/shell.h"
#include "platform/sql/local_database.h"
#include "platform/sql/sql_server.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "platform/text/languages.h"

namespace platform {

class Machine {
public:
    // Opens the machine directory. `programHostDir` is the host folder of the program (default: the
    // running executable's folder). Raises MachineError when the directory or machine.ini is bad.
    static std::unique_ptr<Machine> open(const std::filesystem::path& directory,
                                         std::filesystem::path programHostDir = runningProgramDirectory());
    // The machine named by RAVENHOLD_MACHINE, else the default directory.
    static std::unique_ptr<Machine> fromEnvironment();

    const MachineConfig& config() const { return config_; }
    const std::filesystem::path& directory() const { return config_.directory; }

    Paths& paths() { return *paths_; }
    FileSystem& files() { return *files_; }
    Registry& registry() { return *registry_; }
    Processes& processes() { return *processes_; }
    const Clock& clock() const { return *clock_; }
    const RegionalFormats& formats() const { return *formats_; }
    const CodePage& codePage() const { return *codePage_; }
    const Languages& languages() const { return *languages_; }
    const Workstation& workstation() const { return *workstation_; }
    EventLog& eventLog() { return *eventLog_; }
    ProfileWriter& profiles() { return *profiles_; }
    sql::SqlServer& sqlServer() { return *sqlServer_; }
    // The program's small local databases (SQLite files under their Access names).
    sql::LocalDatabases& localDatabases() { return *localDatabases_; }
    directory::Directory& directoryService() { return *directory_; }
    certificates::CertificateStore& certificateStore() { return *certificates_; }
    TaskScheduler& scheduler() { return *scheduler_; }
    Http& http() { return *http_; }
    Shell& shell() { return *shell_; }
    // The off-site repository of machine.ini's [offsite], made on the first call and kept for the
    // machine's life (over the processes facility of that moment): nullptr when the machine names no
    // repository. Raises 5 "Invalid procedure call or argument" naming the setting when a setting is
    // not valid (see OffsiteSettings::fromConfig); nothing is kept then, and the next call reads the
    // settings again.
    OffsiteStore* offsiteStore();

    // Replacing a facility (tests). The machine keeps the new one; the old one is returned so that a
    // wrapper handed the old one by reference can keep forwarding to it.
    std::unique_ptr<FileSystem> replaceFiles(std::unique_ptr<FileSystem> f);
    std::unique_ptr<Registry> replaceRegistry(std::unique_ptr<Registry> r);
    std::unique_ptr<Processes> replaceProcesses(std::unique_ptr<Processes> p);
    std::unique_ptr<Clock> replaceClock(std::unique_ptr<Clock> c);
    std::unique_ptr<EventLog> replaceEventLog(std::unique_ptr<EventLog> e);
    std::unique_ptr<Workstation> replaceWorkstation(std::unique_ptr<Workstation> w);
    std::unique_ptr<sql::SqlServer> replaceSqlServer(std::unique_ptr<sql::SqlServer> s);
    std::unique_ptr<sql::LocalDatabases> replaceLocalDatabases(std::unique_ptr<sql::LocalDatabases> l);
    std::unique_ptr<directory::Directory> replaceDirectory(std::unique_ptr<directory::Directory> d);
    std::unique_ptr<certificates::CertificateStore>
    replaceCertificateStore(std::unique_ptr<certificates::CertificateStore> c);
    std::unique_ptr<TaskScheduler> replaceScheduler(std::unique_ptr<TaskScheduler> s);
    std::unique_ptr<Http> replaceHttp(std::unique_ptr<Http> h);
    // A store given here is the machine's off-site store from then on, whatever machine.ini says
    // (nullptr: the machine has none); the one made before, if any, is returned.
    std::unique_ptr<OffsiteStore> replaceOffsiteStore(std::unique_ptr<OffsiteStore> o);
    std::unique_ptr<ProfileWriter> replaceProfiles(std::unique_ptr<ProfileWriter> p);

private:
    Machine(MachineConfig config, std::filesystem::path programHostDir);

    MachineConfig config_;
    std::unique_ptr<Paths> paths_;
    std::unique_ptr<FileSystem> files_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<RegionalFormats> formats_;
    std::unique_ptr<CodePage> codePage_;
    std::unique_ptr<Languages> languages_;
    std::unique_ptr<Workstation> workstation_;
    std::unique_ptr<EventLog> eventLog_;
    std::unique_ptr<ProfileWriter> profiles_;
    std::unique_ptr<sql::SqlServer> sqlServer_;
    std::unique_ptr<sql::LocalDatabases> localDatabases_;
    std::unique_ptr<directory::Directory> directory_;
    std::unique_ptr<certificates::CertificateStore> certificates_;
    std::unique_ptr<TaskScheduler> scheduler_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<Shell> shell_;
    std::unique_ptr<OffsiteStore> offsite_;
    bool offsiteSettled_ = false; // offsite_ was made from the settings or given
};

} // namespace platform
