#pragma once
// The off-site copy at the end of a run that wrote its log: the target folder becomes one snapshot in
// the machine's off-site repository ([offsite] of machine.ini, see platform/offsite/offsite_store.h),
// filed under the computer name and tagged with the host version, the log's name and the run's error
// count so far; then the repository's retention is applied (a snapshot with errors never displaces
// one without, see platform/offsite/offsite_retention.h). Its lines go to the backup log: "    Off-site
// copy: snapshot <id>, N files, M new bytes"; when the retention removed snapshots, "    Off-site
// retention: kept K snapshot(s) (newest without errors: <id>[, E with errors]), removed R: <ids>"; and
// the run's error line when restic fails, with restic's reason (the backup in the target stays as it is). A
// silent run also reports the copy to the application event log. The window's copy progress follows the
// snapshot. Without a repository nothing happens.

namespace ravenhold {

class RunContext;

// Copies the target into the machine's off-site store (Machine::offsiteStore); a setting that is
// not valid is an error line of the run.
void CopyOffsite(RunContext& run);

} // namespace ravenhold
