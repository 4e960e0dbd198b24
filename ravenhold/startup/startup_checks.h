#pragma once
// The checks that qualify the installation at start-up, one hook per step of the start-up
// sequence. Each is called in its place by Form_Load; the checks themselves are added here as they
// are built, and a hook that has not been filled yet does nothing. A refusal ends the program
// through the main window's ExitProgram (step 10: at once).

namespace ravenhold {

class Program;

class StartupChecks {
public:
    explicit StartupChecks(Program& program) : program_(program) {}

    void HostVersionQualification();     // step 8 (skipped with "/SkipVerCheck")
    void FailoverWarning();              // step 9
    void MessageStoreBackEnd();          // step 10: BackEndType, Domino handling
    void RegisterEventSourceFirstSet();  // step 11
    void HostRunningCheck();             // step 12: "OffLine", "DirtyBackup"
    void StartupNotices();               // step 13 (interactive only)
    void RegisterEventSourceSecondSet(); // step 16
    void Exchange2007Mailstores();       // step 17
    void CertificateOption();            // step 18

private:
    Program& program_;
};

} // namespace ravenhold
