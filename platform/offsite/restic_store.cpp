// The off-site store over restic's JSON interface: each call starts restic once through the process
// layer, reads its JSON messages line by line ("status" and "summary" of a backup, the arrays of
// "snapshots" and "forget") and turns a failure into restic's own message.

#include <string.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/secret_file.h"
#include "platform/core/text.h"
#include "platform/offsite/offsite_store.h"
#include "platform/process/processes.h"
#include "platform/system/json.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "offsite";
// Grace restic is given to clean up (its lock, the programs it started) when it is stopped.
constexpr std::int32_t kStopGraceMs = 3000;
// restic's exit code for a snapshot made although some files could not be read.
constexpr int kIncompleteSnapshot = 3;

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

// restic's reason for a failure: its last "Fatal:" line, else the last lines of its error output.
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
            return it->substr(7);
        }
    }
    if (!lines.empty()) {
        return lines.back();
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
                result->incompleteReason = reasonOf(run.errors(), code);
            }
            return *result;
        }
        run.fail(code);
    }

    std::vector<OffsiteSnapshot> applyRetention(const std::string& host) override {
        std::vector<std::string> args = {"forget",    "--host",     host,  "--tag",
                                         kOffsiteTag, "--group-by", "host"};
        bool anyRule = false;
        for (const auto& [flag, value] : {std::pair{"--keep-daily", settings_.keepDaily},
                                          std::pair{"--keep-weekly", settings_.keepWeekly},
                                          std::pair{"--keep-monthly", settings_.keepMonthly}}) {
            if (value > 0) {
                args.insert(args.end(), {flag, std::to_string(value)});
                anyRule = true;
            }
        }
        if (!anyRule) {
            return {};
        }
        args.push_back("--prune");
        std::vector<OffsiteSnapshot> removed;
        Run run = start(args, {});
        std::string line;
        while (run.next(line)) {
            std::optional<json::Value> groups = json::parse(line);
            if (!groups || groups->kind != json::Value::Kind::Array) {
                continue;
            }
            for (const json::Value& group : groups->items) {
                if (const json::Value* list = group.find("remove"); list != nullptr) {
                    for (const json::Value& s : list->items) {
                        removed.push_back(snapshotOf(s));
                    }
                }
            }
        }
        run.finish();
        return removed;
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
        Run(std::unique_ptr<HostProcess> process, std::int32_t timeoutMs)
            : process_(std::move(process)), timeoutMs_(timeoutMs) {}

        // The next line of standard output; false at its end. Stops restic and raises when it
        // stays silent for the time-out.
        bool next(std::string& line) {
            const std::int32_t wait = timeoutMs_ < 0 ? INT32_MAX : timeoutMs_;
            for (;;) {
                switch (process_->nextLine(line, wait)) {
                case HostProcess::Output::Line:
                    return true;
                case HostProcess::Output::Ended:
                    return false;
                case HostProcess::Output::Quiet:
                    if (timeoutMs_ < 0) {
                        continue;
                    }
                    process_->kill(kStopGraceMs);
                    (void)process_->wait(kStopGraceMs);
                    raise(kDeviceIOError, "the off-site repository did not answer within " +
                                              std::to_string(timeoutMs_ / 1000) +
                                              " seconds; restic was stopped");
                }
            }
        }
        std::optional<int> end() { return process_->wait(-1); }
        std::string errors() const { return process_->errorOutput(); }
        // Waits for the end; raises restic's reason unless it ended with exit code 0.
        void finish() {
            const std::optional<int> code = end();
            if (code != 0) {
                fail(code);
            }
        }
        [[noreturn]] void fail(std::optional<int> code) {
            raise(kDeviceIOError, "restic: " + reasonOf(process_->errorOutput(), code));
        }

    private:
        std::unique_ptr<HostProcess> process_;
        std::int32_t timeoutMs_;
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
        return Run(processes_.startHost(command), timeoutMs.value_or(settings_.timeoutSeconds * 1000));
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
