#pragma once
// Workstation facts, the application event log and the Windows initialisation-file writer.
//
// Threads: none of these objects takes a lock; each is used by one thread at a time. makeProfileWriter's
// Paths and CodePage must outlive the writer, and makeEventLog's `now` is called at each write; other
// arguments are used only during the call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/machine_config.h"

namespace platform {

class Paths;
class CodePage;

// NetWkstaGetInfo level 102, NetWkstaUserGetInfo level 1, and system metrics.
struct WorkstationInfo {
    std::uint32_t platformId = 500; // PLATFORM_ID_NT
    std::string computerName;
    std::string langroup; // the domain or workgroup
    std::uint32_t verMajor = 5;
    std::uint32_t verMinor = 2;
    std::string lanRoot;
    std::uint32_t loggedOnUsers = 1;
    std::string userName;
    std::string logonDomain;
    std::string otherDomains;
    std::string logonServer;
};

class Workstation {
public:
    virtual ~Workstation() = default;
    virtual WorkstationInfo info() const = 0;
    // GetSystemMetrics(SM_REMOTESESSION) != 0: the machine's remote_session setting, or a session
    // reached over SSH (SSH_CONNECTION / SSH_CLIENT / SSH_TTY set and not empty in the environment).
    virtual bool remoteSession() const = 0;
};
// From machine.ini: computer name, domain (the LAN group and the user's logon domain), user name;
// [system] logon_domain and logon_server override the logon domain and the logon server (default
// the computer itself). The version is that of Windows Server 2003 (5.2).
std::unique_ptr<Workstation> makeWorkstation(const MachineConfig& config);

// Forwards every call to another workstation; tests derive from it to change one answer.
class WorkstationWrapper : public Workstation {
public:
    explicit WorkstationWrapper(const Workstation& target) : target_(target) {}
    WorkstationInfo info() const override { return target_.info(); }
    bool remoteSession() const override { return target_.remoteSession(); }

protected:
    const Workstation& target_;
};

enum class EventType : std::uint16_t {
    Error = 1,
    Warning = 2,
    Information = 4,
    AuditSuccess = 8,
    AuditFailure = 16,
};

struct EventEntry {
    std::string time; // ISO 8601 local time "YYYY-MM-DDTHH:MM:SS"
    std::string source;
    EventType type = EventType::Information;
    std::uint32_t event = 0;
    std::vector<std::string> strings;
};

// The application event log: eventlog/Application.log, one JSON object per line
// {"time":..,"source":..,"type":"error"|"warning"|"information"|...,"event":N,"strings":[..]},
// appended with O_APPEND in one write so two processes may append at once; the folder is created
// when missing. Mirrored to syslog (facility user) unless machine.ini has [eventlog] syslog = no;
// the mirror never makes a report fail.
class EventLog {
public:
    virtual ~EventLog() = default;
    // ReportEvent. Raises platform::Error 57 when the entry cannot be written.
    virtual void report(std::string_view source, EventType type, std::uint32_t event,
                        const std::vector<std::string>& strings) = 0;
    // Every entry in the log, oldest first (tests and tools). Lines that are not entries (a line
    // torn by a crash) are passed over; a missing log has no entries.
    virtual std::vector<EventEntry> entries() const = 0;
};
// `now` gives the machine's local time for each entry.
std::unique_ptr<EventLog> makeEventLog(const MachineConfig& config, std::function<LocalDateTime()> now);

// Forwards every call to another event log; tests derive from it to inject faults in one call.
class EventLogWrapper : public EventLog {
public:
    explicit EventLogWrapper(EventLog& target) : target_(target) {}
    void report(std::string_view source, EventType type, std::uint32_t event,
                const std::vector<std::string>& strings) override {
        target_.report(source, type, event, strings);
    }
    std::vector<EventEntry> entries() const override { return target_.entries(); }

protected:
    EventLog& target_;
};

// WritePrivateProfileString: writes one key of one section of an initialisation file (a Windows
// path). Creates the file, the section (at the end) or the key (at the end of its section);
// replaces an existing key's value in place; section and key names compared without regard to
// case; every other byte of the file kept; new lines end with CR LF; text in the ANSI code page.
// Answers false (as the Windows call does) when the file cannot be read or written, e.g. when it
// is read-only or its folder is missing, and, leaving the file as it is, when a text would not
// stay on its one line: a line break in the section, key or value, "]" in the section's name, "="
// in the key's, or a key beginning with "[" or ";". A file name without any folder names a file in the
// Windows directory (C:\WINDOWS), as with the Windows call. A new key goes after the last line of
// its section that is not blank; a new section goes at the end of the file. The file is replaced
// through a temporary file in its folder, keeping its permissions.
class ProfileWriter {
public:
    virtual ~ProfileWriter() = default;
    virtual bool writeString(std::string_view section, std::string_view key, std::string_view value,
                             std::string_view file) = 0;
};
std::unique_ptr<ProfileWriter> makeProfileWriter(const Paths& paths, const CodePage& codePage);

// Forwards every call to another writer; tests derive from it to inject faults in one call.
class ProfileWriterWrapper : public ProfileWriter {
public:
    explicit ProfileWriterWrapper(ProfileWriter& target) : target_(target) {}
    bool writeString(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override {
        return target_.writeString(section, key, value, file);
    }

protected:
    ProfileWriter& target_;
};

} // namespace platform
