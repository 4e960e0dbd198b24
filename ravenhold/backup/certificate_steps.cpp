#include "ravenhold/backup/certificate_steps.h"

#include <string>

#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/certificates/cert_stuff.h"
#include "ravenhold/log/error_line.h"
#include "ravenhold/program.h"

namespace ravenhold {

void ExportCertificates(RunContext& run) {
    const std::string file = run.target() + kCertificatesEntry.name;
    if (run.program().certificates().DoExportCommand(run.target())) {
        run.wrote(file);
    } else {
        // What lies under the name now is an earlier run's file, or one this run began and could
        // not finish.
        run.removeEarlier(file);
    }
}

void BackupMDBCertificates(RunContext& run) {
    Program& program = run.program();
    const auto report = [&](const platform::Error& e) {
        run.log(CommonErrorLine("(error) ", e, "BackupMDBCertificates", OwnerKind::Form, "frmMain"));
    };

    if (!program.IsHostVersionAtLeast(5, 0, 0, 1)) {
        return;
    }
    run.log("Backing up MDB certificate file for Kovra 5.0(1) or later systems");
    if (!TestPasses([&] { return program.registry().KeyExists(HKEY_LOCAL_MACHINE, kMessageAgingKey); },
                    report)) {
        run.log("    No MDB certificate file found.");
        return;
    }
    std::string file;
    Attempt(
        [&] {
            file = program.registry()
                       .GetRegValue(HKEY_LOCAL_MACHINE, kMessageAgingKey, kMessageAgingDbValue, REG_SZ, "")
                       .toText();
        },
        report);
    if (file.empty()) {
        run.log("    No MDB certificate listed in registry");
        return;
    }
    if (!TestPasses([&] { return program.machine().files().fileExists(file); }, report)) {
        run.log("    MDB certificate listed in registry, however file is not found: " + file);
        return;
    }
    const std::string copy = run.target() + kMdbCertificateCopy;
    if (Attempt([&] { program.machine().files().copyFile(file, copy, true, run.copyObserver()); }, report)) {
        run.log("    Certificate file copied to: " + copy);
    }
}

bool IsLiveMdbCertificateFile(RunContext& run, const std::string& copy) {
    bool live = false;
    AttemptQuietly([&] {
        RegistryAPI& registry = run.program().registry();
        if (!registry.KeyExists(HKEY_LOCAL_MACHINE, kMessageAgingKey)) {
            return;
        }
        const std::string file =
            registry.GetRegValue(HKEY_LOCAL_MACHINE, kMessageAgingKey, kMessageAgingDbValue, REG_SZ, "")
                .toText();
        live = !file.empty() &&
               run.program().machine().paths().overlap(file, copy) == platform::Paths::Overlap::Same;
    });
    return live;
}

void InstallCertificateSteps(CaptureSteps& steps) {
    steps.DoExportCommand = ExportCertificates;
    steps.BackupMDBCertificates = BackupMDBCertificates;
}

} // namespace ravenhold
