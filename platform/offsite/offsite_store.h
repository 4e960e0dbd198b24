#pragma once
// Off-site, versioned copies of finished backups: a repository of deduplicated, encrypted snapshots
// kept by restic (a local folder, an SFTP server, object storage: any location restic accepts). The
// repository and its settings are the [offsite] section of machine.ini:
//
//   [offsite]
//   repository = /srv/offsite          ; as restic takes it; a plain relative path: to the machine folder
//   password_file = offsite.secret     ; the repository's password, first line, owner-only (chmod 600)
//   keep_daily = 7                     ; the retention applied after every snapshot (0: that rule unused;
//   keep_weekly = 4                    ;   all three 0: nothing is ever removed; see offsite_retention.h)
//   keep_monthly = 12
//   timeout = 120                      ; seconds restic may go without progress before it is stopped
//   restic = restic                    ; the restic program: a host path or a name on the host's PATH
//   option = sftp.command=ssh ...      ; an extended option for restic (-o), one line each
//   cache_dir =                        ; restic's cache folder; empty: restic's own default
//
// Without a repository nothing is copied off-site. restic runs through the process layer with no
// shell, its password read by itself from the password file, which this facility checks first and
// never reads into a log or a message. Every snapshot of this system carries the tag "ravenhold";
// the retention and the listings touch no other snapshot of the repository.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MachineConfig;
class Processes;

struct OffsiteSettings {
    std::string repository; // as restic is given it
    std::filesystem::path passwordFile;
    int keepDaily = 7;
    int keepWeekly = 4;
    int keepMonthly = 12;
    int timeoutSeconds = 120;
    std::string restic = "restic";
    std::vector<std::string> options;
    std::filesystem::path cacheDir;

    // The [offsite] section of the machine; nullopt when it names no repository. Relative paths of
    // a plain local repository, the password file and the cache folder are taken against the
    // machine directory. Raises 5 "Invalid procedure call or argument" naming the setting when a
    // number is not a whole number >= 0 (the timeout > 0), or when the password file is missing.
    static std::optional<OffsiteSettings> fromConfig(const MachineConfig& config);
};

// The tag that marks the snapshots of this system.
inline constexpr const char* kOffsiteTag = "ravenhold";
// The tag that carries the error count of the run a snapshot copies ("errors=N"); the retention
// keeps snapshots without errors before others.
inline constexpr const char* kOffsiteErrorsTag = "errors=";

struct OffsiteProgress {
    std::uint64_t bytesDone = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t filesDone = 0;
    std::uint64_t totalFiles = 0;
    std::string currentFile; // relative to the folder backed up, "/" separated
};
using OffsiteObserver = std::function<void(const OffsiteProgress&)>;

struct OffsiteSnapshot {
    std::string id;      // the full id
    std::string shortId; // the first 8 digits, as restic shows it
    std::string time;    // as restic records it (RFC 3339)
    std::string host;
    std::vector<std::string> tags;
};

struct OffsiteBackupResult {
    std::string snapshotId;       // short id
    std::uint64_t files = 0;      // files in the snapshot
    std::uint64_t filesNew = 0;   // of them new or changed since the snapshot before
    std::uint64_t bytes = 0;      // bytes of the files in the snapshot
    std::uint64_t bytesAdded = 0; // bytes the repository grew by (after deduplication)
    double seconds = 0;
    // Files restic could not read (the snapshot was made without them); its message about them.
    bool incomplete = false;
    std::string incompleteReason;
};

// What the store needs to know of the snapshot it makes.
struct OffsiteBackupRequest {
    std::filesystem::path folder;  // host folder whose content becomes the snapshot's root
    std::string host;              // the computer name the snapshot is filed under
    std::vector<std::string> tags; // besides kOffsiteTag; a "," becomes "_"
    std::string time;              // "YYYY-MM-DD HH:MM:SS" local time of the snapshot; empty: now
};

struct OffsiteRetentionPlan;

// Every method raises platform::Error on failure: 57 "Device I/O error" with restic's own message
// (its last "Fatal:" line; for a locked repository, restic's lines from "... is already locked ...
// by PID N on HOST by USER" on; else the end of its error output; at most 400 characters) when
// restic fails or its output cannot be read; with "did not answer within N seconds" when restic
// gave no line for the time-out, and "made no progress for N seconds" when its lines stopped for
// the time-out, or a snapshot's status lines kept coming while no file and no byte was done (a
// stalled repository); restic's error output (its retries) is no progress (restic is then stopped,
// and the programs it started with it); 53 when restic cannot be started;
// 70 "Permission denied" when the password file is missing, unreadable or readable by others. No
// message holds the password, nor the password of a repository location ("...://user:password@...",
// shown as "***").
//
// Ownership and threads: a store keeps the Processes it was made with, which must outlive it, and
// its settings; it holds no open process between calls. Its calls run on one thread at a time (each
// waits for the restic it starts); the observer is called on the calling thread, during backup().
class OffsiteStore {
public:
    virtual ~OffsiteStore() = default;

    // Creates the repository (restic init). Raises 57 with restic's message when one is there
    // already or the location cannot be written; nothing of an existing repository is changed.
    virtual void init() = 0;
    // One snapshot of the folder, with progress reports while it is made; the last one reports
    // every file and byte of the snapshot as done.
    virtual OffsiteBackupResult backup(const OffsiteBackupRequest& request,
                                       const OffsiteObserver& observer) = 0;
    // Applies the retention to the snapshots of `host` made by this system: lists them, decides
    // which stay (planOffsiteRetention, offsite_retention.h), forgets the others by their ids (never
    // by restic's own policy) and frees the space they held. Gives the decision, with nothing
    // removed when the retention has no rule (restic is then not started) or nothing to remove.
    virtual OffsiteRetentionPlan applyRetention(const std::string& host) = 0;
    // The snapshots of `host` made by this system, oldest first.
    virtual std::vector<OffsiteSnapshot> snapshots(const std::string& host) = 0;
    // Restores a snapshot (an id, a unique prefix of one, or "latest" for the newest of `host`) into
    // `folder` (created when missing; a folder that cannot be made raises its file error, with the
    // folder as the context). Waits as long as the restore takes. When restic fails part-way, the
    // files it wrote stay in `folder` and the call raises as above: the caller restores into a
    // folder of its own and removes it, or trusts nothing of it.
    virtual void restore(const std::string& snapshot, const std::string& host,
                         const std::filesystem::path& folder) = 0;
    // Removes the stale locks of the repository (restic unlock): those of a restic that no longer
    // runs on this computer, and those older than restic's limit (30 minutes); a lock of a restic
    // that still runs stays. Gives the number of locks left afterwards.
    virtual std::size_t unlock() = 0;
};

std::unique_ptr<OffsiteStore> makeResticStore(Processes& processes, OffsiteSettings settings);

} // namespace platform
