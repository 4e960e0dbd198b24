/*
 * Builds a machine's facilities from its configuration, then lets single ones be swapped. The
 * constructor makes nearly all of them at once, in an order set by what each is passed. Facilities
 * that need the clock or the processes during their work get a function that looks up the current
 * one, so they follow a later replacement. Each replace function gives the old object back to the
 * caller. The off-site store alone waits for its first request, with a flag recording that the
 * question is settled.
 */
#include "platform/machine.h"

#include <optional>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

Machine::Machine(MachineConfig config, fs::path programHostDir) : config_(std::move(config)) {
    // From here on config_ is read, since the parameter has been moved from. The paths come first
    // because the file system, processes, profiles, SQL Server and local databases are passed
    // them; the profiles also need the code page.
    paths_ = std::make_unique<Paths>(config_, std::move(programHostDir));
    codePage_ = std::make_unique<CodePage>(config_.ansiCodePage);
    clock_ = makeClock(config_);
    formats_ = std::make_unique<RegionalFormats>(config_);
    languages_ = std::make_unique<Languages>(config_);
    files_ = makePosixFileSystem(*paths_);
    registry_ = makeHiveRegistry(config_);
    processes_ = makePosixProcesses(*paths_);
    workstation_ = makeWorkstation(config_);
    // The lambda reads clock_ at each call, so entries take their time from whichever clock the
    // machine holds then. The SQL Server and the scheduler are wired the same way.
    eventLog_ = makeEventLog(config_, [this] { return clock_->localNow(); });
    profiles_ = makeProfileWriter(*paths_, *codePage_);
    sqlServer_ = sql::makeSqlServer(config_, *paths_, [this] { return clock_->now(); });
    directory_ = directory::makeDirectory(config_);
    certificates_ = certificates::makeCertificateStore(config_);
    scheduler_ = makeTaskScheduler(config_, [this] { return clock_->localNow(); });
    localDatabases_ = sql::makeLocalDatabases(*paths_);
    http_ = makeCurlHttp();
    shell_ = makeProcessShell([this]() -> Processes& { return *processes_; });
}

std::unique_ptr<Machine> Machine::open(const fs::path& directory, fs::path programHostDir) {
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Machine>(new Machine(MachineConfig::load(directory), std::move(programHostDir)));
}

std::unique_ptr<Machine> Machine::fromEnvironment() {
    return open(MachineConfig::directoryFromEnvironment());
}

std::unique_ptr<FileSystem> Machine::replaceFiles(std::unique_ptr<FileSystem> f) {
    // The old file system lives on in the returned pointer; a caller that discards the result
    // destroys it at once, and references to it then dangle.
    return std::exchange(files_, std::move(f));
}
std::unique_ptr<Registry> Machine::replaceRegistry(std::unique_ptr<Registry> r) {
    return std::exchange(registry_, std::move(r));
}
std::unique_ptr<Processes> Machine::replaceProcesses(std::unique_ptr<Processes> p) {
    // The shell picks up the new processes at its next lookup, whereas an off-site store that was
    // already made was given the earlier object.
    return std::exchange(processes_, std::move(p));
}
std::unique_ptr<Clock> Machine::replaceClock(std::unique_ptr<Clock> c) {
    return std::exchange(clock_, std::move(c));
}
std::unique_ptr<EventLog> Machine::replaceEventLog(std::unique_ptr<EventLog> e) {
    return std::exchange(eventLog_, std::move(e));
}
std::unique_ptr<directory::Directory> Machine::replaceDirectory(std::unique_ptr<directory::Directory> d) {
    return std::exchange(directory_, std::move(d));
}
std::unique_ptr<certificates::CertificateStore>
Machine::replaceCertificateStore(std::unique_ptr<certificates::CertificateStore> c) {
    return std::exchange(certificates_, std::move(c));
}
std::unique_ptr<TaskScheduler> Machine::replaceScheduler(std::unique_ptr<TaskScheduler> s) {
    return std::exchange(scheduler_, std::move(s));
}
std::unique_ptr<sql::LocalDatabases> Machine::replaceLocalDatabases(std::unique_ptr<sql::LocalDatabases> l) {
    return std::exchange(localDatabases_, std::move(l));
}

std::unique_ptr<sql::SqlServer> Machine::replaceSqlServer(std::unique_ptr<sql::SqlServer> s) {
    return std::exchange(sqlServer_, std::move(s));
}
std::unique_ptr<Workstation> Machine::replaceWorkstation(std::unique_ptr<Workstation> w) {
    return std::exchange(workstation_, std::move(w));
}

std::unique_ptr<Http> Machine::replaceHttp(std::unique_ptr<Http> h) {
    return std::exchange(http_, std::move(h));
}
OffsiteStore* Machine::offsiteStore() {
    // The flag decides, not the pointer, because a null store is also a settled answer: no
    // repository is configured.
    if (!offsiteSettled_) {
        if (std::optional<OffsiteSettings> settings = OffsiteSettings::fromConfig(config_)) {
            offsite_ = makeResticStore(*processes_, std::move(*settings));
        }
        // Reached only when nothing above has thrown, which is what lets a later call try again
        // after a bad setting.
        offsiteSettled_ = true;
    }
    return offsite_.get();
}
std::unique_ptr<OffsiteStore> Machine::replaceOffsiteStore(std::unique_ptr<OffsiteStore> o) {
    // Without this, a null store given here would be overridden by the settings at the next
    // offsiteStore() call.
    offsiteSettled_ = true;
    return std::exchange(offsite_, std::move(o));
}
std::unique_ptr<ProfileWriter> Machine::replaceProfiles(std::unique_ptr<ProfileWriter> p) {
    return std::exchange(profiles_, std::move(p));
}

} // namespace platform
