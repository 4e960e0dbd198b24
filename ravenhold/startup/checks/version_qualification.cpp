#include "ravenhold/startup/checks/version_qualification.h"

#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"

namespace ravenhold {

namespace {

constexpr const char* kNewerThanQualified =
    "Local version of Kovra greater than 8.0(1) detected.  This version of Kovra is only qualified to run "
    "on versions up to 8.0(1).";

} // namespace

void HostVersionQualification(Program& program) {
    const HostVersion& version = program.LocalHostVersion;
    Localisation& lang = program.localisation();
    if (version.Major < 3) {
        RefuseStart(program, lang.mymyLoadString(msg::kVersionBelow30),
                    lang.mymyLoadString(msg::kVersionBelow31));
    }
    if (version.Major > 8) {
        RefuseStart(program, kNewerThanQualified, lang.mymyLoadString(msg::kVersionAbove4));
    }
    if (version.Major == 3 && version.Minor < 1) {
        RefuseStart(program, lang.mymyLoadString(msg::kVersionBelow31Exiting),
                    lang.mymyLoadString(msg::kVersionBelow31));
    }
}

} // namespace ravenhold
