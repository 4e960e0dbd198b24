#include "ravenhold/startup/checks/certificate_option.h"

#include "ravenhold/certificates/cert_stuff.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"
#include "ravenhold/startup/main_form.h"

namespace ravenhold {

namespace {

void DisableAndUncheck(ui::CheckBox& box) {
    box.setEnabled(false);
    box.setValue(0);
}

} // namespace

void CertificateOption(Program& program) {
    ui::CheckBox& option = program.mainForm().certificateOption();
    if (!program.IsHostVersionAtLeast(4, 0, 4, 54)) {
        DisableAndUncheck(option);
        return;
    }
    if (program.SilentMode && option.value() == 0) {
        return;
    }
    CertificateStuff& certificates = program.certificates();
    certificates.InfoSetup([&](const std::string& text) {
        if (program.SilentMode) {
            AttemptQuietly([&] { program.LogEvent(text, platform::EventType::Error); });
        } else {
            ShowCheckMessage(program, text);
        }
    });
    if (certificates.bCertificatesPresent()) {
        option.setEnabled(true);
    } else {
        DisableAndUncheck(option);
    }
}

} // namespace ravenhold
