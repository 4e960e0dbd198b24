#pragma once
// The certificate option after the settings are loaded (start-up step 18): offered only on hosts
// from 4.0(4.54) on, and only when the local machine's store holds one of the host server's
// certificates. A silent run whose option was saved unchecked leaves the store closed.

namespace ravenhold {

class Program;

// Below 4.0(4.54): disabled and unchecked, the store untouched. Silent with the option unchecked:
// nothing. Otherwise the store is opened (a store that cannot be opened is reported in a message
// box, or in a silent run to the application event log) and the option is enabled when the host
// server's certificates are there, its check as loaded; else disabled and unchecked.
void CertificateOption(Program& program);

} // namespace ravenhold
