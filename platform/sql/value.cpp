#include <cstdio>
#include <cstdlib>

#include "platform/core/error.h"
#include "platform/sql/sql_server.h"

namespace platform::sql {

namespace {

[[noreturn]] void raiseNull() {
    raise(kInvalidUseOfNull, "Invalid use of Null");
}

std::string realText(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

} // namespace

std::string Value::text() const {
    if (isNull()) {
        raiseNull();
    }
    if (auto* n = std::get_if<std::int64_t>(&v_)) {
        return std::to_string(*n);
    }
    if (auto* d = std::get_if<double>(&v_)) {
        return realText(*d);
    }
    return std::get<std::string>(v_);
}

std::string Value::textOr(std::string fallback) const {
    return isNull() ? std::move(fallback) : text();
}

double Value::number() const {
    if (isNull()) {
        raiseNull();
    }
    if (auto* n = std::get_if<std::int64_t>(&v_)) {
        return static_cast<double>(*n);
    }
    if (auto* d = std::get_if<double>(&v_)) {
        return *d;
    }
    const std::string& s = std::get<std::string>(v_);
    const char* begin = s.c_str();
    while (*begin == ' ') {
        ++begin;
    }
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    if (end == begin) {
        raise(kTypeMismatch);
    }
    while (*end == ' ') {
        ++end;
    }
    if (*end != '\0') {
        raise(kTypeMismatch);
    }
    return d;
}

} // namespace platform::sql
