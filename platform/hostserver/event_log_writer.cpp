/*
 * Brings the information and error forms down to one private report, which checks the application
 * name and hands the entry to the event log given at construction.
 */
#include "platform/hostserver/event_log_writer.h"

#include "platform/core/error.h"

namespace platform {

void EventLogWriter::report(EventType type, std::uint32_t event, const std::vector<std::string>& strings) {
    if (applicationName_.empty()) {
        raise(kInvalidProcedureCall);
    }
    eventLog_.report(applicationName_, type, event, strings);
}

void EventLogWriter::reportInformation(std::uint32_t event, const std::optional<std::string>& text) {
    // A missing text gives an empty list, while a text that is present but empty still gives a
    // list of one string.
    report(EventType::Information, event,
           text ? std::vector<std::string>{*text} : std::vector<std::string>{});
}

void EventLogWriter::reportError(std::uint32_t event, const std::string& text) {
    report(EventType::Error, event, {text});
}

void EventLogWriter::reportError(std::uint32_t event, const std::vector<std::string>& texts) {
    report(EventType::Error, event, texts);
}

} // namespace platform
