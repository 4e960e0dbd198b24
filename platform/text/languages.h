#pragma once
// Windows language identifiers and the strings of resource-only DLLs.
//
// Threads: both classes only read after construction and may be used by several threads at once. Languages
// keeps the MachineConfig it is given, which must outlive it; other arguments are used only during the
// call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/machine_config.h"

namespace platform {

class Languages {
public:
    explicit Languages(const MachineConfig& config) : config_(config) {}
    // GetUserDefaultLangID.
    int userDefaultLanguage() const { return config_.userDefaultLanguage; }
    // GetLocaleInfo(LOCALE_SABBREVLANGNAME): 1033 -> "ENU", 1031 -> "DEU", 2055 -> "DES", 1041 -> "JPN".
    // nullopt (the platform's failure answer) for an identifier Windows does not know.
    std::optional<std::string> abbreviation(int languageId) const;
    // GetLocaleInfo(LOCALE_SLANGUAGE): 1033 -> "English (United States)", 1031 -> "German (Germany)".
    std::optional<std::string> displayName(int languageId) const;
    // The identifier of a three-letter abbreviation (without regard to case), nullopt if unknown.
    std::optional<int> fromAbbreviation(const std::string& abbreviation) const;

private:
    const MachineConfig& config_;
};

// A resource-only PE DLL loaded as data (LoadLibraryEx with LOAD_LIBRARY_AS_DATAFILE). The file is
// untrusted: every offset and length is bounds-checked, and a truncated or malformed file gives
// "no string", never a crash.
class ResourceLibrary {
public:
    // nullptr when the file cannot be read or is not a PE file with a resource directory.
    static std::unique_ptr<ResourceLibrary> load(const std::filesystem::path& hostPath);
    static std::unique_ptr<ResourceLibrary> fromBytes(std::string bytes);

    // LoadString: the string with this number from the string table, UTF-8; nullopt when there is
    // none (an empty string is also "none", as LoadString returns 0). With a language, only that
    // language's table; otherwise the first language found.
    std::optional<std::string> string(std::uint32_t id, std::optional<std::uint16_t> language = {}) const;
    // The same string as it is stored, UTF-16 (for callers that count UTF-16 characters, as
    // LoadStringW's buffer length does).
    std::optional<std::u16string> stringUtf16(std::uint32_t id,
                                              std::optional<std::uint16_t> language = {}) const;

private:
    explicit ResourceLibrary(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

} // namespace platform
