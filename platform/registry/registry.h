#pragma once
// The machine's HKEY_LOCAL_MACHINE hive. Key paths are relative to HKEY_LOCAL_MACHINE, levels
// separated by "\", compared without regard to letter case (the spelling of the first creation is
// kept); a trailing "\" is allowed. Value names are compared the same way; the empty name is the
// key's default value.
//
// On the machine the hive is the text file registry/HKEY_LOCAL_MACHINE.reg in the registry
// editor's export format (version 5 header, UTF-8 without byte-order mark; LF or CR LF read).
// Every change is saved atomically (temporary file HKEY_LOCAL_MACHINE.reg.tmp, flush, rename)
// under an advisory lock (flock of HKEY_LOCAL_MACHINE.reg.lock beside the hive), so a
// crash or a second process never leaves a half-written hive; changes by another process are seen
// on the next call. A damaged hive raises Error 1009 whose description names the file and the line,
// and is never overwritten.
//
// Failures common to every call of a hive registry: the hive, its lock or its temporary file cannot be
// read or written raises the file error of the cause (errorFromErrno: 70 denied, 61 disk full, 57 an
// input/output error, 76 a missing folder, ...) with that file's host path as its context, and the hive
// stays as it was; a damaged hive raises 1009 as above. A missing hive file is an empty registry (the
// first change creates it).
//
// Key paths and value names every registry refuses, changing nothing: Error 161
// "The specified path is invalid." for a key path with an empty level (a leading "\" or "\\") or a
// line break; Error 87 "The parameter is incorrect." for a value name with a line break (neither can
// be kept in the hive's text). The methods below raise these besides their own errors.
//
// Threads: a hive registry takes a lock for each call, so several threads may share one; a memory registry
// is used by one thread at a time. Arguments are used only during the call (update() calls its function
// within the call).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Paths;
struct MachineConfig;

// Registry value types with their Windows numbers.
enum class RegType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    DwordBigEndian = 5,
    Link = 6,
    MultiSz = 7,
    ResourceList = 8,
    FullResourceDescriptor = 9,
    ResourceRequirementsList = 10,
    Qword = 11,
};

// A value as Windows stores it: its type number (any 32-bit number, also unknown ones) and its raw
// bytes. String types hold UTF-16LE text with its terminating zero(s), as on Windows.
struct RegValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;

    // Convenience constructors and readers. text() decodes a UTF-16LE string value without its
    // terminating zero (for REG_MULTI_SZ the strings joined by "\n"); dword() the first four bytes
    // little-endian (0 when shorter).
    static RegValue string(std::string name, std::string_view utf8, RegType type = RegType::Sz);
    static RegValue dword(std::string name, std::uint32_t value);
    static RegValue binary(std::string name, std::vector<std::uint8_t> bytes);
    std::string text() const;
    std::uint32_t dwordValue() const;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Whether the key exists. The empty path (HKEY_LOCAL_MACHINE itself) always does.
    virtual bool keyExists(std::string_view key) = 0;
    // Creates the key and any missing levels above it; an existing key is left as it is (and the
    // hive is not written). The empty path creates nothing.
    virtual void createKey(std::string_view key) = 0;
    // Deletes the key with everything below it. Raises Error 2 "The system cannot find the file
    // specified." when it does not exist.
    virtual void deleteKey(std::string_view key) = 0;
    // Names of the direct subkeys, in the order they were created. Empty for a missing key.
    virtual std::vector<std::string> subKeys(std::string_view key) = 0;
    // The key's values, in the order they were created. Empty for a missing key.
    virtual std::vector<RegValue> values(std::string_view key) = 0;
    // nullopt when the key or the value does not exist.
    virtual std::optional<RegValue> value(std::string_view key, std::string_view name) = 0;
    // Creates or replaces a value. Raises Error 2 (as deleteKey) when the key does not exist.
    virtual void setValue(std::string_view key, const RegValue& value) = 0;
    // Raises Error 2 when the key or value does not exist.
    virtual void deleteValue(std::string_view key, std::string_view name) = 0;

    // Runs `changes` against the registry handed to it as one change: the hive is locked, read
    // once and saved once (not at all when nothing changed: creating an existing key or storing
    // a value that is already there writes nothing), and when `changes` raises, nothing of it is
    // kept. `changes` must use the registry it is given, not this one. Without persistence (the
    // memory registry) it is `changes(*this)`.
    virtual void update(const std::function<void(Registry&)>& changes) { changes(*this); }
};

// The hive file of a machine: <machine>/registry/HKEY_LOCAL_MACHINE.reg.
std::filesystem::path hiveFile(const MachineConfig& config);
std::unique_ptr<Registry> makeHiveRegistry(const MachineConfig& config);

// Hooks for fault-injection tests of the hive's save.
struct HiveHooks {
    // Called after the new hive text has been written and flushed to the temporary file, before
    // it replaces the hive. Raising here (or dying) must leave the old hive intact.
    std::function<void()> beforeReplace;
};

// A hive at any host file; `ansiCodePage` reads a hive kept in the old REGEDIT4 format.
std::unique_ptr<Registry> makeHiveRegistry(const std::filesystem::path& file, int ansiCodePage,
                                           HiveHooks hooks = {});

// A registry held in memory only (tests, and the working copy of the hive).
std::unique_ptr<Registry> makeMemoryRegistry();

// Forwards every call to `target`; tests derive fault-injecting registries from it. update()
// hands `changes` the target's own working registry, so a wrapper that injects faults into
// single calls made inside an update (an import, for instance) overrides update() as well.
class RegistryWrapper : public Registry {
public:
    explicit RegistryWrapper(Registry& target) : target_(target) {}
    bool keyExists(std::string_view k) override { return target_.keyExists(k); }
    void createKey(std::string_view k) override { target_.createKey(k); }
    void deleteKey(std::string_view k) override { target_.deleteKey(k); }
    std::vector<std::string> subKeys(std::string_view k) override { return target_.subKeys(k); }
    std::vector<RegValue> values(std::string_view k) override { return target_.values(k); }
    std::optional<RegValue> value(std::string_view k, std::string_view n) override {
        return target_.value(k, n);
    }
    void setValue(std::string_view k, const RegValue& v) override { target_.setValue(k, v); }
    void deleteValue(std::string_view k, std::string_view n) override { target_.deleteValue(k, n); }
    void update(const std::function<void(Registry&)>& changes) override { target_.update(changes); }

protected:
    Registry& target_;
};

} // namespace platform
