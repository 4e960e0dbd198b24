#pragma once
// The program's one way into the registry: whether a key exists, create a key, read a value, write
// a value. A missing key or value is never an error: readers get the caller's default, the writer
// does nothing. Only two failures are raised, both with number 1001: "Unable to create the registry
// key" and "Unsupported value type".
//
// The layer works as the 8-bit registry calls do: key paths, value names and string data pass
// through the machine's ANSI code page (a character the code page lacks arrives as its best-fit
// character or "?"), and the read buffers are counted in ANSI bytes: 1024 for a string with its
// terminating zero (so 1023 characters at most), 4096 for bytes, 4 for a number.

#include <cstdint>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "ravenhold/startup/registry/reg_variant.h"

namespace ravenhold {

// Root keys with their Windows handle values. The machine models HKEY_LOCAL_MACHINE only; every
// caller passes it, and another root behaves as a registry in which no key can be opened.
enum RootKey : std::uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_USERS = 0x80000003u,
};

// Value type numbers the callers pass.
enum RegValueKind : long {
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

inline constexpr long kRegistryModuleError = 1001;

class RegistryAPI {
public:
    RegistryAPI(platform::Registry& registry, const platform::CodePage& codePage);

    // True when the key can be opened for reading.
    bool KeyExists(RootKey root, std::string_view keyPath);

    // Creates the key and any missing levels above it; an existing key is left as it is. Raises
    // 1001 "Unable to create the registry key" when the registry refuses.
    void CreateKey(RootKey root, std::string_view keyPath);

    // The value read as `type` says (1 text, 3 bytes, 4 a 32-bit signed number), whatever type the
    // value is stored as; the default, unchanged, when the key or value is missing or the value does
    // not fit the buffer. Another type number raises 1001 "Unsupported value type" when the key
    // exists.
    RegVariant GetRegValue(RootKey root, std::string_view keyPath, std::string_view valueName, long type,
                           const RegVariant& defaultValue);

    // Stores the value converted as `type` says (1 text with its terminating zero, 3 the bytes of an
    // array, 4 a 32-bit number). Does nothing when the key cannot be opened for writing (it is
    // never created here) or for another type number; the outcome of the store is not examined.
    // A value that cannot be converted raises the conversion's error (13 "Type mismatch",
    // 6 "Overflow").
    void SetRegValue(RootKey root, std::string_view keyPath, std::string_view valueName, long type,
                     const RegVariant& value);

    // Whether the latest KeyExists or GetRegValue answered false or the default because something
    // could not be read (the hive, a name that does not pass the code page, a value too long for its
    // buffer) rather than because the key or value is missing. A caller that would write back what
    // it read tells an unreadable value from an absent one by it.
    bool LastReadFailed() const { return lastReadFailed_; }

private:
    std::string throughAnsi(std::string_view text) const;
    bool openable(RootKey root, const std::string& key);

    platform::Registry& registry_;
    const platform::CodePage& codePage_;
    bool lastReadFailed_ = false;
};

} // namespace ravenhold
