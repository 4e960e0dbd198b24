#include "ravenhold/startup/checks/certificate_option.h"

#include "ravenhold/certificates/cert_stuff.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"
#include "ravenhold/startup/main_form.h"

namespace ravenhold {

namespace {

void DisableAndUncheck(MainForm& window, ui::CheckBox& box) {
    box.setEnabled(false);
    window.clearForThisRun(box);
}

} // namespace

void CertificateOption(Program& program) {
    MainForm& window = program.mainForm();
    ui::CheckBox& option = window.certificateOption();
    if (!program.IsHostVersionAtLeast(4, 0, 4, 54)) {
        DisableAndUncheck(window, option);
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
        DisableAndUncheck(window, option);
    }
}

} // namespace ravenhold
