#include "ravenhold/messages/mailbox_dn.h"

#include <cstdint>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/vb_text.h"

namespace ravenhold {

namespace {

constexpr long kOverflow = 6;
constexpr long kPositionLimit = 32767; // positions are 16-bit signed numbers

// A position held in a 16-bit number: one beyond the limit overflows.
std::int16_t position(long value) {
    if (value > kPositionLimit) {
        throw platform::Error(kOverflow);
    }
    return static_cast<std::int16_t>(value);
}

// The sum of two positions, in 16 bits.
std::int16_t next(std::int16_t p) {
    return position(static_cast<long>(p) + 1);
}

} // namespace

std::string strFormatMailboxDNString(std::string_view rawAddress, const LogLineWriter& writeLogLine) {
    if (Len(rawAddress) < 4) {
        writeLogLine("(error) empty string passed to strFormatMailboxDNString function");
        return {};
    }
    const auto report = [&](const platform::Error& e) {
        writeLogLine("(error) in strFormatMailboxDNString:" + e.description());
        writeLogLine("    strRawAddressID=" + std::string(rawAddress));
    };
    std::int16_t p1 = 0;
    std::int16_t p2 = 0;
    std::int16_t p3 = 0;
    std::string partA;
    std::string partB;
    std::string partC;
    std::string partD;
    Attempt([&] { p1 = position(InStrNoCase(1, rawAddress, ",cn=")); }, report);
    Attempt([&] { partA = Mid(rawAddress, 1, static_cast<long>(p1) - 1); }, report);
    Attempt([&] { p2 = position(InStrNoCase(next(p1), rawAddress, ",ou=")); }, report);
    Attempt([&] { partB = Mid(rawAddress, next(p1), static_cast<long>(p2) - p1 - 1); }, report);
    Attempt([&] { p3 = position(InStrNoCase(next(p2), rawAddress, ",o=")); }, report);
    Attempt([&] { partC = Mid(rawAddress, next(p2), static_cast<long>(p3) - p2 - 1); }, report);
    Attempt([&] { partD = Mid(rawAddress, next(p3), static_cast<long>(rawAddress.size())); }, report);
    return "/" + partD + "/" + partC + "/" + partB + "/" + partA;
}

} // namespace ravenhold
