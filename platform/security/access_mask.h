#pragma once
// Access masks: the standard, generic and directory-service rights with their Windows values, and
// the generic mapping that turns generic rights into the specific rights of an object class.

#include <cstdint>

namespace platform::security {

// Standard rights.
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr std::uint32_t STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr std::uint32_t STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr std::uint32_t STANDARD_RIGHTS_WRITE = READ_CONTROL;
inline constexpr std::uint32_t STANDARD_RIGHTS_EXECUTE = READ_CONTROL;
inline constexpr std::uint32_t STANDARD_RIGHTS_ALL = 0x001F0000;
inline constexpr std::uint32_t ACCESS_SYSTEM_SECURITY = 0x01000000;
inline constexpr std::uint32_t MAXIMUM_ALLOWED = 0x02000000;

// Generic rights.
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_RIGHTS = GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ;

// Rights on directory objects (ADS_RIGHTS_ENUM).
inline constexpr std::uint32_t ADS_RIGHT_DS_CREATE_CHILD = 0x00000001;
inline constexpr std::uint32_t ADS_RIGHT_DS_DELETE_CHILD = 0x00000002;
inline constexpr std::uint32_t ADS_RIGHT_ACTRL_DS_LIST = 0x00000004;
inline constexpr std::uint32_t ADS_RIGHT_DS_SELF = 0x00000008;
inline constexpr std::uint32_t ADS_RIGHT_DS_READ_PROP = 0x00000010;
inline constexpr std::uint32_t ADS_RIGHT_DS_WRITE_PROP = 0x00000020;
inline constexpr std::uint32_t ADS_RIGHT_DS_DELETE_TREE = 0x00000040;
inline constexpr std::uint32_t ADS_RIGHT_DS_LIST_OBJECT = 0x00000080;
inline constexpr std::uint32_t ADS_RIGHT_DS_CONTROL_ACCESS = 0x00000100;
inline constexpr std::uint32_t ADS_RIGHT_DELETE = DELETE;
inline constexpr std::uint32_t ADS_RIGHT_READ_CONTROL = READ_CONTROL;
inline constexpr std::uint32_t ADS_RIGHT_WRITE_DAC = WRITE_DAC;
inline constexpr std::uint32_t ADS_RIGHT_WRITE_OWNER = WRITE_OWNER;
inline constexpr std::uint32_t ADS_RIGHT_SYNCHRONIZE = SYNCHRONIZE;
inline constexpr std::uint32_t ADS_RIGHT_ACCESS_SYSTEM_SECURITY = ACCESS_SYSTEM_SECURITY;
inline constexpr std::uint32_t ADS_RIGHT_GENERIC_READ = GENERIC_READ;
inline constexpr std::uint32_t ADS_RIGHT_GENERIC_WRITE = GENERIC_WRITE;
inline constexpr std::uint32_t ADS_RIGHT_GENERIC_EXECUTE = GENERIC_EXECUTE;
inline constexpr std::uint32_t ADS_RIGHT_GENERIC_ALL = GENERIC_ALL;
// All nine directory-specific rights together.
inline constexpr std::uint32_t ADS_RIGHTS_DS_ALL = 0x000001FF;

// GENERIC_MAPPING.
struct GenericMapping {
    std::uint32_t genericRead = 0;
    std::uint32_t genericWrite = 0;
    std::uint32_t genericExecute = 0;
    std::uint32_t genericAll = 0;
};

// The mapping of directory objects (DS_GENERIC_READ, DS_GENERIC_WRITE, DS_GENERIC_EXECUTE,
// DS_GENERIC_ALL): full control is every directory right with the standard rights required.
inline constexpr GenericMapping kDirectoryGenericMapping{
    STANDARD_RIGHTS_READ | ADS_RIGHT_ACTRL_DS_LIST | ADS_RIGHT_DS_READ_PROP | ADS_RIGHT_DS_LIST_OBJECT,
    STANDARD_RIGHTS_WRITE | ADS_RIGHT_DS_SELF | ADS_RIGHT_DS_WRITE_PROP,
    STANDARD_RIGHTS_EXECUTE | ADS_RIGHT_ACTRL_DS_LIST,
    STANDARD_RIGHTS_REQUIRED | ADS_RIGHTS_DS_ALL,
};

// MapGenericMask: each generic right in `mask` is replaced by the rights the mapping gives it; the
// other bits stay as they are.
constexpr std::uint32_t mapGenericMask(std::uint32_t mask, const GenericMapping& mapping) {
    std::uint32_t out = mask & ~GENERIC_RIGHTS;
    if (mask & GENERIC_READ) {
        out |= mapping.genericRead;
    }
    if (mask & GENERIC_WRITE) {
        out |= mapping.genericWrite;
    }
    if (mask & GENERIC_EXECUTE) {
        out |= mapping.genericExecute;
    }
    if (mask & GENERIC_ALL) {
        out |= mapping.genericAll;
    }
    return out;
}

} // namespace platform::security
