#pragma once
// Steps 10 and 11 of the backup run: the host server's certificates from the certificate store
// (the run's own lines around them are in the step table), and the MDB certificate file of the
// message aging service, which hosts from 5.0(0.1) on keep in an Access database whose path the
// registry names.

#include <string>

#include "ravenhold/backup/backup_layout.h"

namespace ravenhold {

class RunContext;
struct CaptureSteps;

// Registry key (HKEY_LOCAL_MACHINE) and value naming the MDB certificate file, and the name of its
// copy in the target.
inline constexpr const char* kMessageAgingKey = "Software\\Tarnwick\\HkMessageAgingSvc\\1.0";
inline constexpr const char* kMessageAgingDbValue = "AccessDbFileName";
inline constexpr const char* kMdbCertificateCopy = kMdbCertificateEntry.name;

// DoExportCommand of the certificate module, on the run's target. The file is listed in the
// manifest only when this run wrote it; a run that wrote none (no certificate, the password
// refused, the export failed) removes what lies under its name, so that no earlier run's file, or
// one this run left half-written, would restore other certificates, or older ones, as this run's.
void ExportCertificates(RunContext& run);

// BackupMDBCertificates (a procedure of the main window): copies the file the registry names into
// the target as "MDBCertificate.MDB", overwriting, with a header line and one line saying what
// happened. Nothing at all below host 5.0(0.1). A failure gives its own error line ("(error) N
// (description) in procedure BackupMDBCertificates of Form frmMain") and the next statement runs; a
// failed copy is reported by that line alone.
void BackupMDBCertificates(RunContext& run);

// Whether `copy` is the very file the registry names as the MDB certificate file (the host keeps
// it in the target under the copy's name): then the old copy is no copy and must not be deleted.
// Any failure to tell answers false.
bool IsLiveMdbCertificateFile(RunContext& run, const std::string& copy);

// Puts steps 10 and 11 into the run's capture procedures.
void InstallCertificateSteps(CaptureSteps& steps);

} // namespace ravenhold
