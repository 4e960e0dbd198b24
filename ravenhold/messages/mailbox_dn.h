#pragma once
// Mailbox names for the export program's mailbox list: the host database keeps each subscriber's
// mailbox as a directory address written leaf first with commas (cn=jsmith,cn=Recipients,ou=SITE,
// o=ORG); the list needs it root first with slashes (/o=ORG/ou=SITE/cn=Recipients/cn=jsmith).

#include <functional>
#include <string>
#include <string_view>

namespace ravenhold {

// A line for the backup log (written with its time stamp).
using LogLineWriter = std::function<void(const std::string&)>;

// Cuts the address at its first ",cn=", the first ",ou=" after that and the first ",o=" after
// that (markers found without regard to letter case) and puts the four parts together root first;
// each part keeps its own text. An address shorter than 4 characters gives one error line and "".
// A cut that fails (a marker missing, a position beyond 32767) gives two lines, the error and the
// raw address; its part stays empty and the conversion goes on, so an address without markers
// comes back as "/" + address + "///".
std::string strFormatMailboxDNString(std::string_view rawAddress, const LogLineWriter& writeLogLine);

} // namespace ravenhold
