#include "ravenhold/log/error_line.h"

namespace ravenhold {

std::string CommonErrorLine(std::string_view prefix, const platform::Error& error, std::string_view procedure,
                            OwnerKind kind, std::string_view owner) {
    std::string line(prefix);
    line += std::to_string(error.number());
    line += " (";
    line += error.description();
    line += ") in procedure ";
    line += procedure;
    line += kind == OwnerKind::Form ? " of Form " : " of Module ";
    line += owner;
    return line;
}

} // namespace ravenhold
