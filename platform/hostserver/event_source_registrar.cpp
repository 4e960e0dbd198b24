/*
 * Writes the five values of one event source under its own key of the application log, all inside
 * a single registry update.
 */
#include "platform/hostserver/event_source_registrar.h"

#include "platform/core/error.h"

namespace platform {

void EventSourceRegistrar::registerSource(const EventSourceSettings& s) {
    if (s.sourceName.empty() || s.sourceName.find('\\') != std::string::npos) {
        raise(kInvalidProcedureCall);
    }
    // A source named "Backup" gives a key ending in "\Application\Backup".
    const std::string key = std::string(kApplicationEventSourcesKey) + "\\" + s.sourceName;
    registry_.update([&](Registry& r) {
        r.createKey(key);
        // The expandable type leaves variables such as %SystemRoot% in the path for the reader of
        // the value to expand.
        r.setValue(key, RegValue::string("EventMessageFile", s.eventMessageFile, RegType::ExpandSz));
        r.setValue(key, RegValue::string("CategoryMessageFile", s.categoryMessageFile, RegType::ExpandSz));
        r.setValue(key, RegValue::dword("CategoryCount", s.categoryCount));
        r.setValue(key, RegValue::string("ParameterMessageFile", s.parameterMessageFile, RegType::ExpandSz));
        r.setValue(key, RegValue::dword("TypesSupported", s.typesSupported));
    });
}

} // namespace platform
