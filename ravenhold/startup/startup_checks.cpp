#include "ravenhold/startup/startup_checks.h"

#include "ravenhold/program.h"
#include "ravenhold/startup/checks/certificate_option.h"
#include "ravenhold/startup/checks/event_sources.h"
#include "ravenhold/startup/checks/host_running.h"
#include "ravenhold/startup/checks/message_option.h"
#include "ravenhold/startup/checks/message_store.h"
#include "ravenhold/startup/checks/notices.h"
#include "ravenhold/startup/checks/version_qualification.h"

namespace ravenhold {

void StartupChecks::HostVersionQualification() {
    ravenhold::HostVersionQualification(program_);
}

void StartupChecks::FailoverWarning() {
    ravenhold::FailoverWarning(program_);
}

void StartupChecks::MessageStoreBackEnd() {
    ravenhold::MessageStoreBackEnd(program_);
}

void StartupChecks::RegisterEventSourceFirstSet() {
    RegisterEventSource(program_, EventSourceSet::First);
}

void StartupChecks::HostRunningCheck() {
    ravenhold::HostRunningCheck(program_);
}

void StartupChecks::StartupNotices() {
    ravenhold::StartupNotices(program_);
}

void StartupChecks::RegisterEventSourceSecondSet() {
    RegisterEventSource(program_, EventSourceSet::Second);
}

void StartupChecks::Exchange2007Mailstores() {
    ravenhold::Exchange2007Mailstores(program_);
}

void StartupChecks::CertificateOption() {
    ravenhold::CertificateOption(program_);
}

} // namespace ravenhold
