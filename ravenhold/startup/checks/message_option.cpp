#include "ravenhold/startup/checks/message_option.h"

#include "ravenhold/program.h"
#include "ravenhold/startup/checks/check_support.h"
#include "ravenhold/startup/checks/message_store.h"
#include "ravenhold/startup/main_form.h"
#include "ravenhold/startup/probes.h"

namespace ravenhold {

namespace {

constexpr const char* kExchange2007Notice =
    "There are Exchange 2007 mailstores active in the current installation. Message backup with ExMerge is "
    "not supported by Microsoft against Exchange 2007.  Message backup options will be disabled.";

void UncheckAndDisable(MainForm& window, ui::CheckBox& box) {
    window.clearForThisRun(box);
    box.setEnabled(false);
}

} // namespace

void Exchange2007Mailstores(Program& program) {
    MainForm& window = program.mainForm();
    ui::CheckBox& option = window.messageOption();
    if (bExchange2007MailstorePresent(program.LocalHostVersion, program.sqlServer(), program.ui(),
                                      kProgramName)) {
        if (!program.SilentMode) {
            ShowCheckMessage(program, kExchange2007Notice);
        }
        UncheckAndDisable(window, option);
        return;
    }
    if (program.BackEndType == kBackEndDomino) {
        UncheckAndDisable(window, option);
        return;
    }
    option.setEnabled(true);
}

} // namespace ravenhold
