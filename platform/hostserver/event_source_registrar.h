#pragma once
// The host server's event-source registrar: makes a source known to the application event log, the
// way Windows keeps event sources, so that the log names entries by it and finds the texts of its
// events, categories and parameters in its message files.
//
// A source is the key "SYSTEM\CurrentControlSet\Services\EventLog\Application\" + source name in
// the machine's HKEY_LOCAL_MACHINE hive, holding
//   EventMessageFile, CategoryMessageFile, ParameterMessageFile   REG_EXPAND_SZ, the files as given
//   CategoryCount                                                  REG_DWORD, the number of categories
//   TypesSupported                                                 REG_DWORD, the entry types the
//                                                                  source reports (1 error, 2 warning,
//                                                                  4 information, added up)
// Registering a source again replaces these five values and keeps anything else in its key. Nothing
// is read back.
//
// Threads: one thread at a time. The Registry given to the constructor must outlive the registrar; other
// arguments are used only during the call.

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

namespace platform {

// Where the sources of the application event log live.
inline constexpr const char* kApplicationEventSourcesKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The six settings of a registration, in the order the registrar takes them.
struct EventSourceSettings {
    std::string sourceName;
    std::string eventMessageFile;
    std::string categoryMessageFile;
    std::uint32_t categoryCount = 0;
    std::string parameterMessageFile;
    std::uint32_t typesSupported = 0;
};

class EventSourceRegistrar {
public:
    // `registry` must outlive the object.
    explicit EventSourceRegistrar(Registry& registry) : registry_(registry) {}

    // Registers the source in one change of the hive. A source name that is empty or holds a "\"
    // (it would name another key) raises Error 5 and writes nothing; a hive that cannot be written
    // raises its error and keeps nothing of the registration.
    void registerSource(const EventSourceSettings& settings);

private:
    Registry& registry_;
};

} // namespace platform
