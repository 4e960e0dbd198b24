#include "ravenhold/startup/registry/registry_api.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/core/error.h"

namespace ravenhold {

namespace {

constexpr std::size_t kStringBuffer = 1024;
constexpr std::size_t kBinaryBuffer = 4096;
constexpr std::size_t kNumberBuffer = 4;

bool isStringType(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(platform::RegType::Sz) ||
           type == static_cast<std::uint32_t>(platform::RegType::ExpandSz) ||
           type == static_cast<std::uint32_t>(platform::RegType::MultiSz);
}

} // namespace

RegistryAPI::RegistryAPI(platform::Registry& registry, const platform::CodePage& codePage)
    : registry_(registry), codePage_(codePage) {}

std::string RegistryAPI::throughAnsi(std::string_view text) const {
    return codePage_.fromAnsi(codePage_.toAnsi(text));
}

bool RegistryAPI::openable(RootKey root, const std::string& key) {
    if (root != HKEY_LOCAL_MACHINE) {
        return false;
    }
    try {
        return registry_.keyExists(key);
    } catch (const platform::Error&) {
        lastReadFailed_ = true;
        return false; // a hive that cannot be read opens no key
    }
}

bool RegistryAPI::KeyExists(RootKey root, std::string_view keyPath) {
    lastReadFailed_ = false;
    try {
        return openable(root, throughAnsi(keyPath));
    } catch (const platform::Error&) {
        lastReadFailed_ = true;
        return false;
    }
}

void RegistryAPI::CreateKey(RootKey root, std::string_view keyPath) {
    try {
        if (root != HKEY_LOCAL_MACHINE) {
            platform::raise(kRegistryModuleError);
        }
        registry_.createKey(throughAnsi(keyPath));
    } catch (const platform::Error&) {
        platform::raise(kRegistryModuleError, "Unable to create the registry key");
    }
}

RegVariant RegistryAPI::GetRegValue(RootKey root, std::string_view keyPath, std::string_view valueName,
                                    long type, const RegVariant& defaultValue) {
    lastReadFailed_ = false;
    // The default, for a value that is there but cannot be read.
    const auto unreadable = [&] {
        lastReadFailed_ = true;
        return defaultValue;
    };
    std::string key;
    std::string name;
    try {
        key = throughAnsi(keyPath);
        name = throughAnsi(valueName);
    } catch (const platform::Error&) {
        return unreadable();
    }
    if (!openable(root, key)) {
        return defaultValue;
    }
    if (type != REG_SZ && type != REG_BINARY && type != REG_DWORD) {
        platform::raise(kRegistryModuleError, "Unsupported value type");
    }

    // The bytes the 8-bit call hands over: string values converted to the ANSI code page (with
    // their terminating zero), every other type as stored.
    std::string received;
    try {
        const std::optional<platform::RegValue> stored = registry_.value(key, name);
        if (!stored) {
            return defaultValue;
        }
        if (isStringType(stored->type)) {
            const std::string raw(stored->data.begin(), stored->data.end());
            received = codePage_.toAnsi(platform::CodePage::fromUtf16leBytes(raw));
        } else {
            received.assign(stored->data.begin(), stored->data.end());
        }

        switch (type) {
        case REG_SZ: {
            if (received.size() > kStringBuffer) {
                return unreadable();
            }
            if (!received.empty()) {
                received.pop_back(); // the terminating zero
            }
            return RegVariant(codePage_.fromAnsi(received));
        }
        case REG_BINARY:
            if (received.size() > kBinaryBuffer) {
                return unreadable();
            }
            return RegVariant(RegVariant::Bytes(received.begin(), received.end()));
        default: {
            if (received.size() > kNumberBuffer) {
                return unreadable();
            }
            std::uint32_t bits = 0;
            for (std::size_t i = 0; i < received.size(); ++i) {
                bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(received[i])) << (8 * i);
            }
            return RegVariant(static_cast<std::int64_t>(static_cast<std::int32_t>(bits)));
        }
        }
    } catch (const platform::Error&) {
        return unreadable();
    }
}

void RegistryAPI::SetRegValue(RootKey root, std::string_view keyPath, std::string_view valueName, long type,
                              const RegVariant& value) {
    std::string key;
    std::string name;
    try {
        key = throughAnsi(keyPath);
        name = throughAnsi(valueName);
    } catch (const platform::Error&) {
        return;
    }
    if (!openable(root, key)) {
        return;
    }
    std::optional<platform::RegValue> toStore;
    switch (type) {
    case REG_SZ:
        toStore = platform::RegValue::string(name, throughAnsi(value.toText()));
        break;
    case REG_BINARY:
        if (!value.isBytes()) {
            platform::raise(platform::kTypeMismatch);
        }
        toStore = platform::RegValue::binary(name, value.toBytes());
        break;
    case REG_DWORD:
        toStore = platform::RegValue::dword(name, static_cast<std::uint32_t>(value.toLong()));
        break;
    default:
        return;
    }
    try {
        registry_.setValue(key, *toStore);
    } catch (const platform::Error&) {
        // The outcome of the store is not examined.
    }
}

} // namespace ravenhold
