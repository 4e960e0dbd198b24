#pragma once
// Fault injection for the platform facilities. A FaultPlan notes every call that passes through the
// injecting wrappers (FaultyFileSystem, FaultyRegistry, FaultyProcesses, FaultyEventLog,
// FaultySqlServer, FaultyDirectory, FaultyCertificateStore, FaultyTaskScheduler, FaultyProfileWriter,
// FaultyLocalDatabases) and makes the calls
// its faults name fail: "fail call N of operation M, for paths matching P, with error E, once or from
// then on". ScopedFaults puts the injecting wrappers into a machine and the original facilities back
// when it ends. Since every call is counted, a test can also fail the k-th call of a whole run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/certificates/certificate_store.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/directory/directory.h"
#include "platform/files/filesystem.h"
#include "platform/machine.h"
#include "platform/process/processes.h"
#include "platform/registry/registry.h"
#include "platform/scheduler/scheduler.h"
#include "platform/sql/local_database.h"
#include "platform/sql/sql_server.h"
#include "platform/sql/tsql.h"
#include "platform/system/system.h"

namespace testing_support {

// What a failing call does.
enum class Effect {
    Pass,   // (no fault) the call goes on to the facility
    Raise,  // raises the fault's error
    Refuse, // is not passed on and gives its negative answer: false, "no value", WaitResult::Failed
    Skip,   // is not passed on and reports success (for calls without a result or with a bool one)
};

struct Fault {
    std::string operation = "*"; // the facility's method name ("listFolder", "start"); "*" for all
    std::string path = "*";      // Windows wildcard, without regard to case, on either path of the call
    long number = platform::kDeviceIOError;
    std::string description{}; // empty: the number's standard description
    int fromCall = 1;          // the first matching call that fails (1: the first)
    bool once = false;         // that call only, else it and every later matching call
    Effect effect = Effect::Raise;
    int matched = 0; // matching calls seen
    int hits = 0;    // calls made to fail
};

// One call that passed through an injecting wrapper. `path` is the file or folder, the registry key
// (with "\name" for a value), or the command line; `second` the destination of a copy or move, the
// window style of a start, the priority class asked for.
struct Call {
    std::string operation;
    std::string path;
    std::string second;
    bool operator==(const Call&) const = default;
};

class FaultPlan {
public:
    // Adds a fault; the reference stays valid for the plan's life (its counters can be read).
    Fault& fail(Fault fault) { return *faults_.emplace_back(std::make_unique<Fault>(std::move(fault))); }

    // Notes a call and decides it: raises, or says what the wrapper does with it.
    Effect enter(std::string_view operation, std::string_view path, std::string_view second = {}) {
        const Fault* f = match(operation, path, second);
        if (f == nullptr) {
            return Effect::Pass;
        }
        if (f->effect != Effect::Raise) {
            return f->effect;
        }
        if (f->description.empty()) {
            platform::raise(f->number);
        }
        platform::raise(f->number, f->description);
    }

    // Notes a call and returns the fault that makes it fail, or null: for facilities whose calls
    // answer with a status code instead of raising (the fault's number is the code).
    const Fault* match(std::string_view operation, std::string_view path, std::string_view second = {}) {
        calls_.push_back({std::string(operation), std::string(path), std::string(second)});
        for (const auto& f : faults_) {
            if (f->operation != "*" && f->operation != operation) {
                continue;
            }
            if (!platform::Paths::matchesWildcard(path, f->path) &&
                (second.empty() || !platform::Paths::matchesWildcard(second, f->path))) {
                continue;
            }
            const int n = ++f->matched;
            if (n < f->fromCall || (f->once && n != f->fromCall)) {
                continue;
            }
            ++f->hits;
            return f.get();
        }
        return nullptr;
    }

    // Every call noted, in order, or those of one operation.
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> calls(std::string_view operation) const {
        std::vector<Call> out;
        for (const auto& c : calls_) {
            if (c.operation == operation) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::size_t count(std::string_view operation) const { return calls(operation).size(); }
    // The paths (command lines, keys) of one operation's calls.
    std::vector<std::string> paths(std::string_view operation) const {
        std::vector<std::string> out;
        for (const auto& c : calls(operation)) {
            out.push_back(c.path);
        }
        return out;
    }

private:
    std::vector<std::unique_ptr<Fault>> faults_;
    std::vector<Call> calls_;
};

// Whether a decided call goes on to the facility.
inline bool passOn(Effect e) {
    return e == Effect::Pass;
}

// The same for a call that has no negative answer: a refused one raises 57 all the same, a skipped
// one does not go on (and reports success).
inline bool passOnOrRaise(Effect e) {
    if (e == Effect::Refuse) {
        platform::raise(platform::kDeviceIOError);
    }
    return e == Effect::Pass;
}

class FaultyOpenFile : public platform::OpenFile {
public:
    FaultyOpenFile(std::unique_ptr<platform::OpenFile> target, FaultPlan& plan, std::string path)
        : target_(std::move(target)), plan_(plan), path_(std::move(path)) {}
    void write(std::string_view bytes) override {
        if (passOn(plan_.enter("write", path_))) {
            target_->write(bytes);
        }
    }
    std::string read(std::size_t max) override {
        return passOn(plan_.enter("read", path_)) ? target_->read(max) : std::string();
    }
    void flush() override {
        if (passOn(plan_.enter("flush", path_))) {
            target_->flush();
        }
    }
    void close() override {
        if (passOn(plan_.enter("close", path_))) {
            target_->close();
        }
    }

private:
    std::unique_ptr<platform::OpenFile> target_;
    FaultPlan& plan_;
    std::string path_;
};

class FaultyFileSystem : public platform::FileSystemWrapper {
public:
    FaultyFileSystem(platform::FileSystem& target, FaultPlan& plan)
        : FileSystemWrapper(target), plan_(plan) {}
    bool fileExists(std::string_view p) const override {
        return passOn(plan_.enter("fileExists", p)) && target_.fileExists(p);
    }
    bool folderExists(std::string_view p) const override {
        return passOn(plan_.enter("folderExists", p)) && target_.folderExists(p);
    }
    void copyFile(std::string_view s, std::string_view d, bool o,
                  const platform::CopyObserver& ob = {}) override {
        if (passOn(plan_.enter("copyFile", s, d))) {
            target_.copyFile(s, d, o, ob);
        }
    }
    void deleteFile(std::string_view p, bool f) override {
        if (passOn(plan_.enter("deleteFile", p))) {
            target_.deleteFile(p, f);
        }
    }
    void createFolder(std::string_view p) override {
        if (passOn(plan_.enter("createFolder", p))) {
            target_.createFolder(p);
        }
    }
    void deleteFolder(std::string_view p, bool f) override {
        if (passOn(plan_.enter("deleteFolder", p))) {
            target_.deleteFolder(p, f);
        }
    }
    void copyFolder(std::string_view s, std::string_view d, bool o,
                    const platform::CopyObserver& ob = {}) override {
        if (passOn(plan_.enter("copyFolder", s, d))) {
            target_.copyFolder(s, d, o, ob);
        }
    }
    std::vector<platform::FolderEntry> listFolder(std::string_view p) const override {
        return passOn(plan_.enter("listFolder", p)) ? target_.listFolder(p)
                                                    : std::vector<platform::FolderEntry>{};
    }
    std::uint32_t attributes(std::string_view p) const override {
        return passOn(plan_.enter("attributes", p)) ? target_.attributes(p) : 0;
    }
    void setAttributes(std::string_view p, std::uint32_t a) override {
        if (passOn(plan_.enter("setAttributes", p))) {
            target_.setAttributes(p, a);
        }
    }
    std::chrono::system_clock::time_point modificationTime(std::string_view p) const override {
        return passOn(plan_.enter("modificationTime", p)) ? target_.modificationTime(p)
                                                          : std::chrono::system_clock::time_point{};
    }
    std::uint64_t fileSize(std::string_view p) const override {
        return passOn(plan_.enter("fileSize", p)) ? target_.fileSize(p) : 0;
    }
    void move(std::string_view s, std::string_view d) override {
        if (passOn(plan_.enter("move", s, d))) {
            target_.move(s, d);
        }
    }
    void replaceFile(std::string_view s, std::string_view d) override {
        if (passOn(plan_.enter("replaceFile", s, d))) {
            target_.replaceFile(s, d);
        }
    }
    std::unique_ptr<platform::OpenFile> open(std::string_view p, platform::OpenMode m) override {
        if (!passOn(plan_.enter("open", p))) {
            return nullptr;
        }
        return std::make_unique<FaultyOpenFile>(target_.open(p, m), plan_, std::string(p));
    }

private:
    FaultPlan& plan_;
};

class FaultyRegistry : public platform::RegistryWrapper {
public:
    FaultyRegistry(platform::Registry& target, FaultPlan& plan) : RegistryWrapper(target), plan_(plan) {}
    bool keyExists(std::string_view k) override {
        return passOn(plan_.enter("keyExists", k)) && target_.keyExists(k);
    }
    void createKey(std::string_view k) override {
        if (passOn(plan_.enter("createKey", k))) {
            target_.createKey(k);
        }
    }
    void deleteKey(std::string_view k) override {
        if (passOn(plan_.enter("deleteKey", k))) {
            target_.deleteKey(k);
        }
    }
    std::vector<std::string> subKeys(std::string_view k) override {
        return passOn(plan_.enter("subKeys", k)) ? target_.subKeys(k) : std::vector<std::string>{};
    }
    std::vector<platform::RegValue> values(std::string_view k) override {
        return passOn(plan_.enter("values", k)) ? target_.values(k) : std::vector<platform::RegValue>{};
    }
    std::optional<platform::RegValue> value(std::string_view k, std::string_view n) override {
        return passOn(plan_.enter("value", valuePath(k, n))) ? target_.value(k, n) : std::nullopt;
    }
    void setValue(std::string_view k, const platform::RegValue& v) override {
        if (passOn(plan_.enter("setValue", valuePath(k, v.name)))) {
            target_.setValue(k, v);
        }
    }
    void deleteValue(std::string_view k, std::string_view n) override {
        if (passOn(plan_.enter("deleteValue", valuePath(k, n)))) {
            target_.deleteValue(k, n);
        }
    }
    // The changes of a transaction go through the plan too.
    void update(const std::function<void(platform::Registry&)>& changes) override {
        if (passOn(plan_.enter("update", ""))) {
            target_.update([&](platform::Registry& r) {
                FaultyRegistry inner(r, plan_);
                changes(inner);
            });
        }
    }

private:
    static std::string valuePath(std::string_view key, std::string_view name) {
        return std::string(key) + "\\" + std::string(name);
    }
    FaultPlan& plan_;
};

class FaultyProcesses : public platform::ProcessesWrapper {
public:
    FaultyProcesses(platform::Processes& target, FaultPlan& plan) : ProcessesWrapper(target), plan_(plan) {}
    std::uint32_t start(std::string_view commandLine, int windowStyle,
                        std::optional<std::string> currentDirectory = std::nullopt) override {
        return passOn(plan_.enter("start", commandLine, std::to_string(windowStyle)))
                   ? target_.start(commandLine, windowStyle, std::move(currentDirectory))
                   : 0;
    }
    platform::WaitResult wait(std::uint32_t pid, std::int32_t timeoutMs) override {
        return passOn(plan_.enter("wait", std::to_string(pid))) ? target_.wait(pid, timeoutMs)
                                                                : platform::WaitResult::Failed;
    }
    std::optional<int> exitCode(std::uint32_t pid) const override {
        return passOn(plan_.enter("exitCode", std::to_string(pid))) ? target_.exitCode(pid) : std::nullopt;
    }
    bool setPriorityClass(std::uint32_t priorityClass) override {
        const Effect e = plan_.enter("setPriorityClass", "", std::to_string(priorityClass));
        return passOn(e) ? target_.setPriorityClass(priorityClass) : e == Effect::Skip;
    }
    // path: the host program; a refused start fails as a missing program does.
    std::unique_ptr<platform::HostProcess> startHost(const platform::HostCommand& command) override {
        if (!passOn(plan_.enter("startHost", command.program))) {
            platform::raise(platform::kFileNotFound);
        }
        return target_.startHost(command);
    }

private:
    FaultPlan& plan_;
};

// The application event log: "report" (path: the source, second: the event number).
class FaultyEventLog : public platform::EventLogWrapper {
public:
    FaultyEventLog(platform::EventLog& target, FaultPlan& plan) : EventLogWrapper(target), plan_(plan) {}
    void report(std::string_view source, platform::EventType type, std::uint32_t event,
                const std::vector<std::string>& strings) override {
        if (passOn(plan_.enter("report", source, std::to_string(event)))) {
            target_.report(source, type, event, strings);
        }
    }

private:
    FaultPlan& plan_;
};

// The SQL server: "openConnection", "connect", "execute" (path: the statement) and
// "backupDatabase" (path: the database, second: the backup file). A refused or skipped connection
// or login raises all the same: those calls have no negative answer.
class FaultySqlServer : public platform::sql::SqlServerWrapper {
public:
    FaultySqlServer(platform::sql::SqlServer& target, FaultPlan& plan)
        : SqlServerWrapper(target), plan_(plan) {}
    std::unique_ptr<platform::sql::Connection> openConnection(std::string_view s) override {
        decide("openConnection", "");
        return std::make_unique<Connection>(target_.openConnection(s), plan_);
    }
    std::unique_ptr<platform::sql::ServerSession> connect(const platform::sql::LoginOptions& login) override {
        decide("connect", "");
        return std::make_unique<Session>(target_.connect(login), plan_);
    }

private:
    void decide(std::string_view operation, std::string_view path) {
        if (!passOn(plan_.enter(operation, path))) {
            platform::raise(platform::kDeviceIOError);
        }
    }
    class Connection : public platform::sql::ConnectionWrapper {
    public:
        Connection(std::unique_ptr<platform::sql::Connection> target, FaultPlan& plan)
            : ConnectionWrapper(std::move(target)), plan_(plan) {}
        std::unique_ptr<platform::sql::Rows> execute(std::string_view statement) override {
            if (!passOn(plan_.enter("execute", statement))) {
                platform::raise(platform::kDeviceIOError);
            }
            return target_->execute(statement);
        }

    private:
        FaultPlan& plan_;
    };
    class Session : public platform::sql::ServerSessionWrapper {
    public:
        Session(std::unique_ptr<platform::sql::ServerSession> target, FaultPlan& plan)
            : ServerSessionWrapper(std::move(target)), plan_(plan) {}
        void backupDatabase(std::string_view database, std::string_view file) override {
            if (passOn(plan_.enter("backupDatabase", database, file))) {
                target_->backupDatabase(database, file);
            }
        }

    private:
        FaultPlan& plan_;
    };
    FaultPlan& plan_;
};

// The directory: "dsGetDcName", "dsBind" (path: the controller's name, second: the domain),
// "getObject" (path: the ADs path), "getNamedSecurityInfo" (path: the distinguished name) and
// "runningAccountToken". Its calls answer with a status instead of raising: a failing call returns
// the fault's number (a Win32 error or an HRESULT, as the call's contract names them) and leaves its
// result as the contract says for a failure.
class FaultyDirectory : public platform::directory::DirectoryWrapper {
public:
    FaultyDirectory(platform::directory::Directory& target, FaultPlan& plan)
        : DirectoryWrapper(target), plan_(plan) {}
    std::uint32_t dsGetDcName(platform::directory::DomainControllerInfo& out) override {
        if (const Fault* f = plan_.match("dsGetDcName", "")) {
            return static_cast<std::uint32_t>(f->number);
        }
        return target_.dsGetDcName(out);
    }
    std::uint32_t dsBind(std::string_view dc, std::string_view domain,
                         std::unique_ptr<platform::directory::DsBinding>& out) override {
        if (const Fault* f = plan_.match("dsBind", dc, domain)) {
            out.reset();
            return static_cast<std::uint32_t>(f->number);
        }
        return target_.dsBind(dc, domain, out);
    }
    platform::directory::HRESULT getObject(std::string_view adsPath,
                                           platform::directory::AdsObjectPtr& out) override {
        if (const Fault* f = plan_.match("getObject", adsPath)) {
            out.reset();
            return static_cast<platform::directory::HRESULT>(f->number);
        }
        return target_.getObject(adsPath, out);
    }
    std::uint32_t getNamedSecurityInfo(std::string_view objectName, std::uint32_t securityInformation,
                                       platform::security::SecurityDescriptor& out) override {
        if (const Fault* f = plan_.match("getNamedSecurityInfo", objectName)) {
            return static_cast<std::uint32_t>(f->number);
        }
        return target_.getNamedSecurityInfo(objectName, securityInformation, out);
    }
    platform::directory::HRESULT runningAccountToken(platform::security::Token& out) override {
        if (const Fault* f = plan_.match("runningAccountToken", "")) {
            return static_cast<platform::directory::HRESULT>(f->number);
        }
        return target_.runningAccountToken(out);
    }

private:
    FaultPlan& plan_;
};

// The certificate stores: "certificates" (path: the store), "isValid" (path: the entry),
// "exportPkcs12" (path: the entries, separated by ";", second: "1" when non-exportable keys are
// left out) and "backupPassword". Refused: no certificates, not valid, an empty file, no password.
class FaultyCertificateStore : public platform::certificates::CertificateStoreWrapper {
public:
    FaultyCertificateStore(platform::certificates::CertificateStore& target, FaultPlan& plan)
        : CertificateStoreWrapper(target), plan_(plan) {}
    std::vector<platform::certificates::Certificate>
    certificates(std::string_view store, std::vector<platform::Error>& unreadable) override {
        return passOn(plan_.enter("certificates", store))
                   ? target_.certificates(store, unreadable)
                   : std::vector<platform::certificates::Certificate>{};
    }
    bool isValid(const platform::certificates::Certificate& c,
                 std::chrono::system_clock::time_point at) override {
        return passOn(plan_.enter("isValid", c.entry)) && target_.isValid(c, at);
    }
    std::string exportPkcs12(const std::vector<platform::certificates::Certificate>& certificates,
                             std::string_view password, bool leaveOutNonExportable) override {
        std::string entries;
        for (const auto& c : certificates) {
            entries += (entries.empty() ? "" : ";") + c.entry;
        }
        return passOn(plan_.enter("exportPkcs12", entries, leaveOutNonExportable ? "1" : "0"))
                   ? target_.exportPkcs12(certificates, password, leaveOutNonExportable)
                   : std::string();
    }
    std::optional<std::string> backupPassword() override {
        return passOn(plan_.enter("backupPassword", "")) ? target_.backupPassword() : std::nullopt;
    }

private:
    FaultPlan& plan_;
};

// The task scheduler: "tasks", "task", "add", "modify", "remove" (path: the task's name; "" for
// tasks). A refused or skipped call raises all the same, except a skipped change, which is not
// passed on and reports success.
class FaultyTaskScheduler : public platform::TaskSchedulerWrapper {
public:
    FaultyTaskScheduler(platform::TaskScheduler& target, FaultPlan& plan)
        : TaskSchedulerWrapper(target), plan_(plan) {}
    std::vector<platform::ScheduledTask> tasks() const override {
        decide("tasks", "");
        return target_.tasks();
    }
    platform::ScheduledTask task(std::string_view name) const override {
        decide("task", name);
        return target_.task(name);
    }
    void add(const platform::ScheduledTask& task) override {
        if (decide("add", task.name)) {
            target_.add(task);
        }
    }
    void modify(std::string_view name, const std::function<void(platform::ScheduledTask&)>& change) override {
        if (decide("modify", name)) {
            target_.modify(name, change);
        }
    }
    void remove(std::string_view name) override {
        if (decide("remove", name)) {
            target_.remove(name);
        }
    }

private:
    // Whether the call goes on; a refused call raises 57.
    bool decide(std::string_view operation, std::string_view path) const {
        return passOnOrRaise(plan_.enter(operation, path));
    }
    FaultPlan& plan_;
};

// The profile writer: "writeString" (path: the file, second: "section\key"). Refused: false, as for a
// file that cannot be written; skipped: true without writing.
class FaultyProfileWriter : public platform::ProfileWriterWrapper {
public:
    FaultyProfileWriter(platform::ProfileWriter& target, FaultPlan& plan)
        : ProfileWriterWrapper(target), plan_(plan) {}
    bool writeString(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override {
        const Effect e = plan_.enter("writeString", file, std::string(section) + "\\" + std::string(key));
        return e == Effect::Pass ? target_.writeString(section, key, value, file) : e == Effect::Skip;
    }

private:
    FaultPlan& plan_;
};

// The local databases: "openTable", and on an open table "addRow" and "closeTable" (path: the
// database file that the connection string's "Data Source" names, second: the table). A refused call
// raises all the same; a skipped row or close is not passed on and reports success.
class FaultyLocalDatabases : public platform::sql::LocalDatabasesWrapper {
public:
    FaultyLocalDatabases(platform::sql::LocalDatabases& target, FaultPlan& plan)
        : LocalDatabasesWrapper(target), plan_(plan) {}
    std::unique_ptr<platform::sql::LocalTable> openTable(std::string_view connectionString,
                                                         std::string_view table) override {
        const std::string file = platform::sql::connectionStringValue(
                                     platform::sql::parseConnectionString(connectionString), "Data Source")
                                     .value_or("");
        if (!passOn(plan_.enter("openTable", file, table))) {
            platform::raise(platform::kDeviceIOError);
        }
        return std::make_unique<Table>(target_.openTable(connectionString, table), plan_, file,
                                       std::string(table));
    }

private:
    class Table : public platform::sql::LocalTable {
    public:
        Table(std::unique_ptr<platform::sql::LocalTable> target, FaultPlan& plan, std::string file,
              std::string table)
            : target_(std::move(target)), plan_(plan), file_(std::move(file)), table_(std::move(table)) {}
        void addRow(const std::vector<std::pair<std::string, platform::sql::Value>>& fields) override {
            if (decide("addRow")) {
                target_->addRow(fields);
            }
        }
        void close() override {
            if (decide("closeTable")) {
                target_->close();
            }
        }

    private:
        bool decide(std::string_view operation) {
            return passOnOrRaise(plan_.enter(operation, file_, table_));
        }
        std::unique_ptr<platform::sql::LocalTable> target_;
        FaultPlan& plan_;
        std::string file_;
        std::string table_;
    };
    FaultPlan& plan_;
};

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
