#pragma once
// Puts the injecting wrappers of every facility over a machine for a scope: the fault injector as a
// test uses it. Including this header brings the plan and every wrapper.

#include <memory>

#include "platform/machine.h"
#include "tests/support/fault_plan.h"
#include "tests/support/faulty_certificates.h"
#include "tests/support/faulty_directory.h"
#include "tests/support/faulty_event_log.h"
#include "tests/support/faulty_files.h"
#include "tests/support/faulty_local_databases.h"
#include "tests/support/faulty_processes.h"
#include "tests/support/faulty_profiles.h"
#include "tests/support/faulty_registry.h"
#include "tests/support/faulty_scheduler.h"
#include "tests/support/faulty_sql.h"

namespace testing_support {

// Puts injecting wrappers over a machine's files, registry, processes, event log, SQL server, directory,
// certificate stores, task scheduler, profile writer and local databases for as long as it lives, then
// the original facilities back.
// Whatever holds a facility of the machine taken in between (a program object, say) must be gone before
// it ends.
class ScopedFaults {
public:
    enum Facility : unsigned {
        Files = 1,
        Registry = 2,
        Processes = 4,
        EventLog = 8,
        Sql = 16,
        Directory = 32,
        Certificates = 64,
        Scheduler = 128,
        Profiles = 256,
        LocalDatabases = 512,
        All = 1023
    };

    ScopedFaults(platform::Machine& machine, FaultPlan& plan, unsigned facilities = All) : machine_(machine) {
        using M = platform::Machine;
        if (facilities & Files) {
            files_ = install<FaultyFileSystem>(&M::replaceFiles, plan);
        }
        if (facilities & Registry) {
            registry_ = install<FaultyRegistry>(&M::replaceRegistry, plan);
        }
        if (facilities & Processes) {
            processes_ = install<FaultyProcesses>(&M::replaceProcesses, plan);
        }
        if (facilities & EventLog) {
            eventLog_ = install<FaultyEventLog>(&M::replaceEventLog, plan);
        }
        if (facilities & Sql) {
            sql_ = install<FaultySqlServer>(&M::replaceSqlServer, plan);
        }
        if (facilities & Directory) {
            directory_ = install<FaultyDirectory>(&M::replaceDirectory, plan);
        }
        if (facilities & Certificates) {
            certificates_ = install<FaultyCertificateStore>(&M::replaceCertificateStore, plan);
        }
        if (facilities & Scheduler) {
            scheduler_ = install<FaultyTaskScheduler>(&M::replaceScheduler, plan);
        }
        if (facilities & Profiles) {
            profiles_ = install<FaultyProfileWriter>(&M::replaceProfiles, plan);
        }
        if (facilities & LocalDatabases) {
            localDatabases_ = install<FaultyLocalDatabases>(&M::replaceLocalDatabases, plan);
        }
    }
    ~ScopedFaults() {
        using M = platform::Machine;
        restore(&M::replaceFiles, files_);
        restore(&M::replaceRegistry, registry_);
        restore(&M::replaceProcesses, processes_);
        restore(&M::replaceEventLog, eventLog_);
        restore(&M::replaceSqlServer, sql_);
        restore(&M::replaceDirectory, directory_);
        restore(&M::replaceCertificateStore, certificates_);
        restore(&M::replaceScheduler, scheduler_);
        restore(&M::replaceProfiles, profiles_);
        restore(&M::replaceLocalDatabases, localDatabases_);
    }
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;

private:
    template <class Facility>
    using Replace = std::unique_ptr<Facility> (platform::Machine::*)(std::unique_ptr<Facility>);

    // Puts the injecting wrapper in the facility's place; the original, to be put back.
    template <class Faulty, class Facility>
    std::unique_ptr<Facility> install(Replace<Facility> replace, FaultPlan& plan) {
        std::unique_ptr<Facility> original = (machine_.*replace)(nullptr);
        (machine_.*replace)(std::make_unique<Faulty>(*original, plan));
        return original;
    }
    template <class Facility> void restore(Replace<Facility> replace, std::unique_ptr<Facility>& original) {
        if (original) {
            (machine_.*replace)(std::move(original));
        }
    }

    platform::Machine& machine_;
    std::unique_ptr<platform::FileSystem> files_;
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<platform::Processes> processes_;
    std::unique_ptr<platform::EventLog> eventLog_;
    std::unique_ptr<platform::sql::SqlServer> sql_;
    std::unique_ptr<platform::directory::Directory> directory_;
    std::unique_ptr<platform::certificates::CertificateStore> certificates_;
    std::unique_ptr<platform::TaskScheduler> scheduler_;
    std::unique_ptr<platform::ProfileWriter> profiles_;
    std::unique_ptr<platform::sql::LocalDatabases> localDatabases_;
};

} // namespace testing_support
