#pragma once
// A small JSON writer and reader for the line-oriented records of the platform (the application
// event log, the recorders that stand in for outside programs in tests).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::json {

// `text` as a JSON string literal: quotes, backslashes and control characters escaped, UTF-8 kept
// as it is; a byte that is not part of valid UTF-8 becomes U+FFFD, so that the output is always
// valid JSON.
std::string quote(std::string_view text);

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;                                   // String
    std::vector<Value> items;                           // Array
    std::vector<std::pair<std::string, Value>> members; // Object, in the order read

    // Defined where Value is complete, as a pair holding a Value needs (clang insists).
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    // The member of an object named `key` (the first one), or nullptr.
    const Value* find(std::string_view key) const;
};

// Parses one JSON text (surrounding white space allowed); nullopt when it is not valid JSON or
// nests deeper than 64 levels.
std::optional<Value> parse(std::string_view text);

} // namespace platform::json
