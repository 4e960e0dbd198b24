// The off-site store over restic's JSON interface: each call starts restic once through the process
// layer, reads its JSON messages line by line ("status" and "summary" of a backup, the array of
// "snapshots") and turns a failure into restic's own message.

#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/secret_file.h"
#include "platform/core/text.h"
#include "platform/offsite/offsite_retention.h"
#include "platform/offsite/offsite_store.h"
#include "platform/process/processes.h"
#include "platform/system/json.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "offsite";
// Grace restic is given to clean up (its lock, the programs it started) when it is stopped.
constexpr std::int32_t kStopGraceMs = 3000;
// The longest single wait for restic's next line. Output on its error stream (restic's retries of a
// repository that fails) keeps a wait going; waiting in short slices lets the time-out without
// progress be checked between such lines.
constexpr std::int32_t kWaitSliceMs = 250;
// restic's exit code for a snapshot made although some files could not be read.
constexpr int kIncompleteSnapshot = 3;
// The longest reason taken from restic's error output: its output is an answer from outside, and
// a reason goes into a log line.
constexpr std::size_t kReasonLimit = 400;
// Snapshot ids per "forget" call, so that the command line stays short.
constexpr std::size_t kForgetBatch = 100;

// Variables through which restic would take another repository or password than the settings name.
const std::vector<std::string> kWithheld = {"RESTIC_REPOSITORY", "RESTIC_REPOSITORY_FILE", "RESTIC_PASSWORD",
                                            "RESTIC_PASSWORD_FILE", "RESTIC_PASSWORD_COMMAND"};

int wholeNumber(const IniDocument& ini, const char* key, int fallback, int least) {
    const std::optional<std::string> text = ini.get(kSection, key);
    if (!text || text->empty()) {
        return fallback;
    }
    int value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end || value < least) {
        raise(kInvalidProcedureCall, "[offsite] " + std::string(key) + " is not a whole number of at least " +
                                         std::to_string(least) + ": " + *text);
    }
    return value;
}

// A plain local path (no backend prefix such as "sftp:" or "s3:") that is relative.
bool isRelativeLocalPath(const std::string& repository) {
    const std::size_t colon = repository.find(':');
    const std::size_t slash = repository.find('/');
    const bool hasScheme = colon != std::string::npos && (slash == std::string::npos || colon < slash);
    return !hasScheme && !fs::path(repository).is_absolute();
}

fs::path againstMachine(const MachineConfig& config, const std::string& path) {
    fs::path p(path);
    return p.is_absolute() ? p : config.directory / p;
}

std::uint64_t count(const json::Value& object, const char* key) {
    const json::Value* v = object.find(key);
    return v != nullptr && v->kind == json::Value::Kind::Number && v->number > 0
               ? static_cast<std::uint64_t>(v->number)
               : 0;
}

std::string text(const json::Value& object, const char* key) {
    const json::Value* v = object.find(key);
    return v != nullptr && v->kind == json::Value::Kind::String ? v->text : std::string();
}

OffsiteSnapshot snapshotOf(const json::Value& object) {
    OffsiteSnapshot s;
    s.id = text(object, "id");
    s.shortId = text(object, "short_id");
    if (s.shortId.empty()) {
        s.shortId = s.id.substr(0, 8);
    }
    s.time = text(object, "time");
    s.host = text(object, "hostname");
    if (const json::Value* tags = object.find("tags"); tags != nullptr) {
        for (const json::Value& tag : tags->items) {
            s.tags.push_back(tag.text);
        }
    }
    return s;
}

// The password in a repository location of the form "scheme:https://user:password@host/...",
// which restic may repeat in its messages; empty when there is none.
std::string locationPassword(const std::string& repository) {
    const std::size_t scheme = repository.find("://");
    if (scheme == std::string::npos) {
        return {};
    }
    const std::size_t at = repository.find('@', scheme + 3);
    const std::size_t slash = repository.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
        return {};
    }
    const std::size_t colon = repository.find(':', scheme + 3);
    return colon < at ? repository.substr(colon + 1, at - colon - 1) : std::string();
}

std::string bounded(std::string reason) {
    if (reason.size() > kReasonLimit) {
        reason.resize(kReasonLimit - 3);
        reason += "...";
    }
    return reason;
}

// restic's reason for a failure: its last "Fatal:" line; for a locked repository the lines from the
// one that names the lock's holder on (restic writes them without "Fatal:", and ends with advice
// that names no holder); else the last line of its error output.
std::string reasonOf(const std::string& errorOutput, std::optional<int> exitCode) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < errorOutput.size()) {
        std::size_t end = errorOutput.find('\n', start);
        if (end == std::string::npos) {
            end = errorOutput.size();
        }
        std::string line(trim(std::string_view(errorOutput).substr(start, end - start)));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->rfind("Fatal: ", 0) == 0) {
            return bounded(it->substr(7));
        }
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(" is already locked ") != std::string::npos) {
            std::string reason;
            for (auto line = std::prev(it.base()); line != lines.end(); ++line) {
                reason += (reason.empty() ? "" : "; ") + *line;
            }
            return bounded(std::move(reason));
        }
    }
    if (!lines.empty()) {
        return bounded(lines.back());
    }
    return exitCode ? "restic ended with exit code " + std::to_string(*exitCode) : "restic ended abnormally";
}

class ResticStore : public OffsiteStore {
public:
    ResticStore(Processes& processes, OffsiteSettings settings)
        : processes_(processes), settings_(std::move(settings)) {}

    void init() override {
        Run run = start({"init"}, {});
        std::string line;
        while (run.next(line)) {
        }
        run.finish();
    }

    OffsiteBackupResult backup(const OffsiteBackupRequest& request,
                               const OffsiteObserver& observer) override {
        std::vector<std::string> args = {"backup", "--host", request.host, "--tag", kOffsiteTag};
        for (std::string tag : request.tags) {
            std::replace(tag.begin(), tag.end(), ',', '_');
            args.insert(args.end(), {"--tag", tag});
        }
        if (!request.time.empty()) {
            args.insert(args.end(), {"--time", request.time});
        }
        // The folder's content is the snapshot's root: a restore gives back the folder as it was.
        args.push_back(".");
        Run run = start(args, request.folder);

        std::optional<OffsiteBackupResult> result;
        std::string line;
        while (run.next(line)) {
            std::optional<json::Value> message = json::parse(line);
            if (!message || message->kind != json::Value::Kind::Object) {
                continue;
            }
            const std::string type = text(*message, "message_type");
            if (type == "status" && observer) {
                OffsiteProgress progress;
                progress.bytesDone = count(*message, "bytes_done");
                progress.totalBytes = count(*message, "total_bytes");
                progress.filesDone = count(*message, "files_done");
                progress.totalFiles = count(*message, "total_files");
                if (const json::Value* files = message->find("current_files");
                    files != nullptr && !files->items.empty()) {
                    progress.currentFile = files->items.front().text;
                }
                observer(progress);
            } else if (type == "summary") {
                OffsiteBackupResult r;
                r.snapshotId = text(*message, "snapshot_id");
                r.files = count(*message, "total_files_processed");
                r.filesNew = count(*message, "files_new") + count(*message, "files_changed");
                r.bytes = count(*message, "total_bytes_processed");
                r.bytesAdded = count(*message, "data_added");
                if (const json::Value* d = message->find("total_duration"); d != nullptr) {
                    r.seconds = d->number;
                }
                result = r;
                if (observer) {
                    // The status messages may stop short of the end: the end as the summary gives it.
                    OffsiteProgress done;
                    done.bytesDone = done.totalBytes = r.bytes;
                    done.filesDone = done.totalFiles = r.files;
                    observer(done);
                }
            }
        }
        const std::optional<int> code = run.end();
        if (result && !result->snapshotId.empty() && (code == 0 || code == kIncompleteSnapshot)) {
            if (code == kIncompleteSnapshot) {
                result->incomplete = true;
                result->incompleteReason = run.reason(code);
            }
            return *result;
        }
        run.fail(code);
    }

    OffsiteRetentionPlan applyRetention(const std::string& host) override {
        const OffsiteRetentionRules rules{settings_.keepDaily, settings_.keepWeekly, settings_.keepMonthly};
        if (rules.daily == 0 && rules.weekly == 0 && rules.monthly == 0) {
            return {};
        }
        OffsiteRetentionPlan plan = planOffsiteRetention(snapshots(host), rules);
        // By id only: restic's own policy would weigh a failed run's snapshot like a good one.
        for (std::size_t from = 0; from < plan.remove.size(); from += kForgetBatch) {
            std::vector<std::string> args = {"forget"};
            for (std::size_t i = from; i < std::min(plan.remove.size(), from + kForgetBatch); ++i) {
                if (plan.remove[i].id.empty()) {
                    raise(kDeviceIOError, "restic listed a snapshot without an id");
                }
                args.push_back(plan.remove[i].id);
            }
            // The space is freed once, after the last batch.
            if (from + kForgetBatch >= plan.remove.size()) {
                args.push_back("--prune");
            }
            Run run = start(args, {});
            std::string line;
            while (run.next(line)) {
            }
            run.finish();
        }
        return plan;
    }

    std::size_t unlock() override {
        {
            Run run = start({"unlock"}, {});
            std::string line;
            while (run.next(line)) {
            }
            run.finish();
        }
        Run run = start({"list", "locks", "--no-lock"}, {});
        std::size_t left = 0;
        std::string line;
        while (run.next(line)) {
            left += trim(line).empty() ? 0 : 1;
        }
        run.finish();
        return left;
    }

    std::vector<OffsiteSnapshot> snapshots(const std::string& host) override {
        Run run = start({"snapshots", "--host", host, "--tag", kOffsiteTag}, {});
        std::vector<OffsiteSnapshot> out;
        std::string line;
        while (run.next(line)) {
            std::optional<json::Value> list = json::parse(line);
            if (list && list->kind == json::Value::Kind::Array) {
                for (const json::Value& s : list->items) {
                    out.push_back(snapshotOf(s));
                }
            }
        }
        run.finish();
        std::stable_sort(out.begin(), out.end(),
                         [](const OffsiteSnapshot& a, const OffsiteSnapshot& b) { return a.time < b.time; });
        return out;
    }

    void restore(const std::string& snapshot, const std::string& host, const fs::path& folder) override {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            throw errorFromErrno(ec.value()).withContext(folder.string());
        }
        std::vector<std::string> args = {"restore", snapshot, "--target", folder.string()};
        if (snapshot == "latest") {
            args.insert(args.end(), {"--host", host, "--tag", kOffsiteTag});
        }
        // A restore writes no JSON and may be silent for long: it is waited for, not timed.
        Run run = start(args, {}, -1);
        std::string line;
        while (run.next(line)) {
        }
        run.finish();
    }

private:
    // One restic process and the reading of its output.
    class Run {
    public:
        Run(std::unique_ptr<HostProcess> process, std::int32_t timeoutMs, std::string hidden)
            : process_(std::move(process)), timeoutMs_(timeoutMs), lastLife_(Clock::now()),
              hidden_(std::move(hidden)) {}

        // The next line of standard output; false at its end. Stops restic and raises when it
        // shows no progress for the time-out: no line at all ("did not answer"), or lines that
        // do not show it getting on; its error output is no progress.
        bool next(std::string& line) {
            for (;;) {
                std::int32_t wait = INT32_MAX;
                if (timeoutMs_ >= 0) {
                    const auto since =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastLife_);
                    if (since.count() >= timeoutMs_) {
                        stop(progress_.anyLine() ? "made no progress for" : "did not answer within");
                    }
                    wait = static_cast<std::int32_t>(
                        std::min<std::int64_t>(timeoutMs_ - since.count(), kWaitSliceMs));
                }
                switch (process_->nextLine(line, wait)) {
                case HostProcess::Output::Line:
                    if (progress_.advancedBy(line)) {
                        lastLife_ = Clock::now();
                    }
                    return true;
                case HostProcess::Output::Ended:
                    return false;
                case HostProcess::Output::Quiet:
                    break; // the time-out is checked above
                }
            }
        }
        std::optional<int> end() { return process_->wait(-1); }
        // restic's reason for its failure, without the repository's password.
        std::string reason(std::optional<int> code) const {
            std::string text = reasonOf(process_->errorOutput(), code);
            if (!hidden_.empty()) {
                for (std::size_t at = text.find(hidden_); at != std::string::npos;
                     at = text.find(hidden_, at + 3)) {
                    text.replace(at, hidden_.size(), "***");
                }
            }
            return text;
        }
        // Waits for the end; raises restic's reason unless it ended with exit code 0.
        void finish() {
            const std::optional<int> code = end();
            if (code != 0) {
                fail(code);
            }
        }
        [[noreturn]] void fail(std::optional<int> code) { raise(kDeviceIOError, "restic: " + reason(code)); }

    private:
        using Clock = std::chrono::steady_clock;

        // Whether restic's output shows it getting on. restic repeats its status line every
        // second whatever happens, also while a stalled repository takes no byte: a status line
        // is progress only when a counter grew; any other line (another kind of message, the
        // first of its kind) is a new phase.
        class Progress {
        public:
            bool advancedBy(const std::string& line) {
                seenLine_ = true;
                const std::optional<json::Value> message = json::parse(line);
                if (!message || message->kind != json::Value::Kind::Object ||
                    text(*message, "message_type") != "status") {
                    return true;
                }
                const Counters now = {count(*message, "files_done"), count(*message, "bytes_done"),
                                      count(*message, "total_files"), count(*message, "total_bytes")};
                bool grew = !last_;
                for (std::size_t i = 0; last_ && i < now.size(); ++i) {
                    grew = grew || now[i] > (*last_)[i];
                }
                last_ = now;
                return grew;
            }
            bool anyLine() const { return seenLine_; }

        private:
            using Counters = std::array<std::uint64_t, 4>;
            std::optional<Counters> last_;
            bool seenLine_ = false;
        };

        [[noreturn]] void stop(const char* what) {
            process_->kill(kStopGraceMs);
            (void)process_->wait(kStopGraceMs);
            raise(kDeviceIOError, std::string("the off-site repository ") + what + " " +
                                      std::to_string(timeoutMs_ / 1000) + " seconds; restic was stopped");
        }

        std::unique_ptr<HostProcess> process_;
        std::int32_t timeoutMs_;
        Clock::time_point lastLife_;
        Progress progress_;
        std::string hidden_; // never shown in a reason
    };

    Run start(std::vector<std::string> args, const fs::path& workingDirectory,
              std::optional<std::int32_t> timeoutMs = std::nullopt) {
        std::string secret;
        std::string problem;
        const bool readable = readSecret(settings_.passwordFile, secret, problem);
        explicit_bzero(secret.data(), secret.size());
        if (!readable) {
            raise(kPermissionDenied, "the off-site repository's password: " + problem);
        }
        HostCommand command;
        command.program = settings_.restic;
        command.arguments = {"--repo", settings_.repository, "--password-file",
                             settings_.passwordFile.string(), "--json"};
        if (!settings_.cacheDir.empty()) {
            command.arguments.insert(command.arguments.end(), {"--cache-dir", settings_.cacheDir.string()});
        }
        for (const std::string& option : settings_.options) {
            command.arguments.insert(command.arguments.end(), {"--option", option});
        }
        command.arguments.insert(command.arguments.end(), args.begin(), args.end());
        command.workingDirectory = workingDirectory;
        command.withheldVariables = kWithheld;
        return Run(processes_.startHost(command), timeoutMs.value_or(settings_.timeoutSeconds * 1000),
                   locationPassword(settings_.repository));
    }

    Processes& processes_;
    OffsiteSettings settings_;
};

} // namespace

std::optional<OffsiteSettings> OffsiteSettings::fromConfig(const MachineConfig& config) {
    const IniDocument& ini = config.ini;
    const std::string repository = ini.get(kSection, "repository", "");
    if (repository.empty()) {
        return std::nullopt;
    }
    OffsiteSettings s;
    s.repository = isRelativeLocalPath(repository) ? againstMachine(config, repository).string() : repository;
    const std::string password = ini.get(kSection, "password_file", "");
    if (password.empty()) {
        raise(kInvalidProcedureCall, "[offsite] repository is set without password_file");
    }
    s.passwordFile = againstMachine(config, password);
    s.keepDaily = wholeNumber(ini, "keep_daily", s.keepDaily, 0);
    s.keepWeekly = wholeNumber(ini, "keep_weekly", s.keepWeekly, 0);
    s.keepMonthly = wholeNumber(ini, "keep_monthly", s.keepMonthly, 0);
    s.timeoutSeconds = wholeNumber(ini, "timeout", s.timeoutSeconds, 1);
    s.restic = ini.get(kSection, "restic", s.restic);
    if (s.restic.find('/') != std::string::npos) {
        s.restic = againstMachine(config, s.restic).string();
    }
    if (const std::string cache = ini.get(kSection, "cache_dir", ""); !cache.empty()) {
        s.cacheDir = againstMachine(config, cache);
    }
    for (const auto& [key, value] : ini.section(kSection)) {
        if (equalsNoCase(key, "option") && !value.empty()) {
            s.options.push_back(value);
        }
    }
    return s;
}

std::unique_ptr<OffsiteStore> makeResticStore(Processes& processes, OffsiteSettings settings) {
    return std::make_unique<ResticStore>(processes, std::move(settings));
}

} // namespace platform
