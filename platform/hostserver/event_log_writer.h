#pragma once
// The host server's event-reporting component: the backup program reports the course of its
// unattended runs through it as numbered events. Each report becomes one entry of the machine's
// application event log, under the application name as its source, of type information or error,
// with the report's texts as the entry's strings.
//
// The program sets the mode (1) and then the application name at the start of every run; a report
// made before an application name is set fails with error 5, as does an event log that cannot be
// written (its error is passed on). Nothing is retried.
//
// Threads: one thread at a time. The EventLog given to the constructor must outlive the writer; other
// arguments are used only during the call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/system.h"

namespace platform {

class EventLogWriter {
public:
    explicit EventLogWriter(EventLog& eventLog) : eventLog_(eventLog) {}

    // The reporting mode. The program always sets 1, reporting to the application event log, the
    // one mode this component has; the value is kept as given.
    void setMode(std::int32_t mode) { mode_ = mode; }
    std::int32_t mode() const { return mode_; }

    // The source under which the entries appear ("Ravenhold").
    void setApplicationName(std::string name) { applicationName_ = std::move(name); }
    const std::string& applicationName() const { return applicationName_; }

    // An information entry: the event number and, when given, one text.
    void reportInformation(std::uint32_t event, const std::optional<std::string>& text = std::nullopt);
    // An error entry: the event number and one text, or a list of texts in their order.
    void reportError(std::uint32_t event, const std::string& text);
    void reportError(std::uint32_t event, const std::vector<std::string>& texts);

private:
    void report(EventType type, std::uint32_t event, const std::vector<std::string>& strings);

    EventLog& eventLog_;
    std::int32_t mode_ = 0;
    std::string applicationName_;
};

} // namespace platform
