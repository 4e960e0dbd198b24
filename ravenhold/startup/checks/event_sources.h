#pragma once
// The tool's event sources (start-up steps 11 and 16): "Pelx", then "Ravenhold", the name under
// which unattended runs report their events. Both use the three message files shipped beside the
// program.

#include "platform/hostserver/event_source_registrar.h"

namespace ravenhold {

class Program;

enum class EventSourceSet {
    First,  // step 11: "Pelx", one category, error and information entries
    Second, // step 16: "Ravenhold", two categories, error, warning and information entries
};

// The six settings of a set, in the order the registrar takes them.
platform::EventSourceSettings EventSourceSettingsOf(const Program& program, EventSourceSet set);

// Registers the set with the host server's event-source registrar.
void RegisterEventSource(Program& program, EventSourceSet set);

} // namespace ravenhold
