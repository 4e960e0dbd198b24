/*
 * Holds a registry tree in memory and walks it from root_ one path level at a time, comparing
 * names without regard to case. Lookups and changes both rely on splitKeyPath to cut a key into
 * levels, but they differ on failure: lookups answer a malformed or absent key with an empty
 * result, while changes raise an error. Operations that alter the tree increment changes_, and
 * ones that leave it as it was do not. The hive registry compares change counts around an update
 * to decide whether to save its file.
 */
#include "platform/registry/memory_registry.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/core/status.h"
#include "platform/core/text.h"

namespace platform {

namespace {

// The registry functions answer with Win32 error codes, not the numbers of the file functions.
constexpr long kFileNotFoundWin32 = status::ERROR_FILE_NOT_FOUND;
constexpr long kInvalidParameter = status::ERROR_INVALID_PARAMETER;
constexpr long kBadPathName = status::ERROR_BAD_PATHNAME;

[[noreturn]] void raiseNotFound() {
    raise(kFileNotFoundWin32, "The system cannot find the file specified.");
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

namespace registry_detail {

// Drops one trailing backslash, so "Software\" equals "Software" and a lone "\" means the root,
// returned as no levels. Any other empty level raises, as in "A\\B" or "\A". The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> splitKeyPath(std::string_view key) {
    if (!key.empty() && key.back() == '\\') {
        key.remove_suffix(1);
    }
    std::vector<std::string_view> levels;
    if (key.empty()) {
        return levels;
    }
    // The hive file writes a key's path on one bracketed line, which a line break would split.
    if (hasLineBreak(key) || key.find('\0') != std::string_view::npos) {
        raise(kBadPathName, "The specified path is invalid.");
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = key.find('\\', start);
        // For "Software\Acme" the first pass finds end = 8 and takes "Software", then start
        // becomes 9; the second finds no separator, and npos as the length takes the rest.
        std::string_view level = key.substr(start, end == std::string_view::npos ? end : end - start);
        if (level.empty()) {
            raise(kBadPathName, "The specified path is invalid.");
        }
        levels.push_back(level);
        if (end == std::string_view::npos) {
            return levels;
        }
        start = end + 1;
    }
}

} // namespace registry_detail

MemoryRegistry::Node* MemoryRegistry::Node::child(std::string_view childName) const {
    for (const auto& c : children) {
        if (equalsNoCase(c->name, childName)) {
            return c.get();
        }
    }
    return nullptr;
}

// The pointer leads into the values vector itself, so adding or erasing a value may invalidate it.
RegValue* MemoryRegistry::Node::value(std::string_view valueName) {
    for (auto& v : values) {
        if (equalsNoCase(v.name, valueName)) {
            return &v;
        }
    }
    return nullptr;
}

// A malformed path counts as absent here, so setValue and deleteValue report it as not found, not
// as a bad path name.
MemoryRegistry::Node* MemoryRegistry::find(std::string_view key) {
    std::vector<std::string_view> levels;
    try {
        levels = registry_detail::splitKeyPath(key);
    } catch (const Error&) {
        return nullptr;
    }
    Node* node = &root_;
    for (auto level : levels) {
        node = node->child(level);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

MemoryRegistry::Node& MemoryRegistry::existing(std::string_view key) {
    Node* node = find(key);
    if (node == nullptr) {
        raiseNotFound();
    }
    return *node;
}

bool MemoryRegistry::keyExists(std::string_view key) {
    return find(key) != nullptr;
}

// Missing parents are created on the way, each counted as a change. The whole path is split before
// the loop starts, so a malformed one creates nothing.
void MemoryRegistry::createKey(std::string_view key) {
    Node* node = &root_;
    for (auto level : registry_detail::splitKeyPath(key)) {
        Node* next = node->child(level);
        if (next == nullptr) {
            node->children.push_back(std::make_unique<Node>());
            next = node->children.back().get();
            next->name = std::string(level);
            ++changes_;
        }
        node = next;
    }
}

void MemoryRegistry::deleteKey(std::string_view key) {
    auto levels = registry_detail::splitKeyPath(key);
    if (levels.empty()) {
        raise(kInvalidProcedureCall); // HKEY_LOCAL_MACHINE itself cannot be deleted
    }
    Node* parent = &root_;
    // Stops one level short: for "A\B\C" it walks to B, whose children are then searched for C.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        parent = parent->child(levels[i]);
        if (parent == nullptr) {
            raiseNotFound();
        }
    }
    auto& kids = parent->children;
    auto it = std::find_if(kids.begin(), kids.end(),
                           [&](const auto& c) { return equalsNoCase(c->name, levels.back()); });
    if (it == kids.end()) {
        raiseNotFound();
    }
    // The node owns its children, so the whole subtree goes with it, counted as one change.
    kids.erase(it);
    ++changes_;
}

std::vector<std::string> MemoryRegistry::subKeys(std::string_view key) {
    std::vector<std::string> names;
    if (Node* node = find(key)) {
        for (const auto& c : node->children) {
            names.push_back(c->name);
        }
    }
    return names;
}

// An absent key and a key without values both give an empty list; keyExists tells them apart.
std::vector<RegValue> MemoryRegistry::values(std::string_view key) {
    Node* node = find(key);
    return node == nullptr ? std::vector<RegValue>{} : node->values;
}

std::optional<RegValue> MemoryRegistry::value(std::string_view key, std::string_view name) {
    Node* node = find(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    RegValue* v = node->value(name);
    return v == nullptr ? std::nullopt : std::optional<RegValue>(*v);
}

void MemoryRegistry::setValue(std::string_view key, const RegValue& value) {
    if (hasLineBreak(value.name)) {
        raise(kInvalidParameter, "The parameter is incorrect.");
    }
    Node& node = existing(key);
    if (RegValue* old = node.value(value.name)) {
        // Rewriting identical data is not a change, which spares the hive a save.
        if (old->type == value.type && old->data == value.data) {
            return;
        }
        // The name keeps the spelling it was created with, as on Windows.
        old->type = value.type;
        old->data = value.data;
    } else {
        node.values.push_back(value);
    }
    ++changes_;
}

void MemoryRegistry::deleteValue(std::string_view key, std::string_view name) {
    Node& node = existing(key);
    auto it = std::find_if(node.values.begin(), node.values.end(),
                           [&](const RegValue& v) { return equalsNoCase(v.name, name); });
    if (it == node.values.end()) {
        raiseNotFound();
    }
    node.values.erase(it);
    ++changes_;
}

std::unique_ptr<Registry> makeMemoryRegistry() {
    return std::make_unique<MemoryRegistry>();
}

} // namespace platform
