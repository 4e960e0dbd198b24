// The fault sweep: an unattended run of the demo machine is made once without faults, noting every
// operation it makes on the machine (files and open files, registry, processes, event log, SQL
// server, certificate store, profile writer, local databases); then the run is repeated once for
// every operation k with operation k failing, and each run is checked: it ends (no crash, nothing
// escapes); the failure is reported as the run's rules say (one error line carrying the failure's
// description, or where a failure is passed over by design, none); the error count and the exit
// code agree with the log; no file in the target is left half-written; the hive parses with the
// saved options, and the files of the previous backup that the run does not replace are intact
// (but for the certificate file, which a run that fails to write it removes).
//
// The operations are swept in a few interleaved parts, each its own test, so that the parts run side
// by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "platform/core/text.h"
#include "tests/ravenhold/hardening/demo_run.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using testing_support::Call;
using testing_support::Fault;
using testing_support::FaultPlan;

constexpr int kParts = 4;
constexpr long kInjectedNumber = 57; // Device I/O error
constexpr const char* kLastTimeRun =
    "SOFTWARE\\Tarnwick\\Mossvale\\Administration Tools\\Disaster Recovery Backup\\LastTimeRun";
constexpr const char* kRunRulePrefix = "(error) in cmbBackup routine:";

std::string injectedDescription(std::size_t k) {
    return "Injected failure of operation " + std::to_string(k);
}

bool startsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && platform::equalsNoCase(text.substr(0, start.size()), start);
}

bool containsNoCase(std::string_view text, std::string_view part) {
    return platform::toLower(std::string(text)).find(platform::toLower(std::string(part))) !=
           std::string::npos;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(line);
    }
    return out;
}

// What the clean run made and left, against which each faulted run is checked.
struct Reference {
    RunOutcome run;
    std::map<std::string, std::string> hive;           // the hive before the run
    std::map<std::string, std::string> previousBackup; // the target before the run
    std::map<std::string, std::string> cleanBackup;    // the target after the clean run
    std::set<std::string> varying;                     // files that differ between two clean runs
    std::vector<std::string> replaced;                 // target paths the run deletes before it writes them
};

const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        const DemoTemplate& demo = DemoTemplate::get();
        r.hive = hiveValues(demo.dir());
        r.previousBackup = filesBelow(targetFolder(demo.dir()));
        std::map<std::string, std::string> second;
        for (int i = 0; i < 2; ++i) {
            testing_support::TempDir temp;
            demo.copyTo(temp / "m");
            FaultPlan plan;
            RunOutcome run = runSilent(temp / "m", plan);
            (i == 0 ? r.cleanBackup : second) = filesBelow(targetFolder(temp / "m"));
            if (i == 0) {
                r.run = std::move(run);
            }
        }
        for (const auto& [name, bytes] : r.cleanBackup) {
            if (auto it = second.find(name); it == second.end() || it->second != bytes) {
                r.varying.insert(name);
            }
        }
        for (const Call& c : r.run.calls) {
            if ((c.operation == "deleteFile" || c.operation == "deleteFolder") &&
                startsWithNoCase(c.path, "D:\\KovraBackup\\")) {
                r.replaced.push_back(c.path.substr(std::string("D:\\KovraBackup\\").size()));
            }
        }
        return r;
    }();
    return ref;
}

// Whether a target file (relative, "/"-separated) lies at or below a path the run deletes first.
bool isReplaced(const Reference& ref, const std::string& relative) {
    std::string windows = relative;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    for (const std::string& r : ref.replaced) {
        if (platform::equalsNoCase(windows, r) ||
            (startsWithNoCase(windows, r) && windows.size() > r.size() && windows[r.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

// How the run's rules have a failure of one operation reported.
enum class Report {
    LogLine,   // one error line in the log carrying the failure's description
    OwnLine,   // one error line of the procedure's own text (below), which does not carry it
    EventOnly, // no log is open (or the log itself failed): one event-log entry carries it
    None,      // passed over by design: no line, no entry
    StartUp,   // start-up's policy: handled where it happened, refused, or abandoned with one entry
};

const char* reportName(Report r) {
    switch (r) {
    case Report::LogLine:
        return "an error line";
    case Report::OwnLine:
        return "the procedure's own error line";
    case Report::EventOnly:
        return "an event-log entry only";
    case Report::None:
        return "nothing (passed over)";
    case Report::StartUp:
        return "start-up's policy";
    }
    return "?";
}

struct Prescribed {
    Report report;
    std::string ownLine{}; // for OwnLine: a text the line holds
};

bool under(std::string_view path, std::string_view folder) {
    return startsWithNoCase(path, folder);
}

constexpr const char* kTarget = "D:\\KovraBackup\\";
constexpr const char* kProgramFolder = "C:\\Program Files\\Tarnwick\\Ravenhold\\";

// The report the run's rules prescribe for a failure of call number `index` of the clean run.
Prescribed prescribed(const Reference& ref, std::size_t index) {
    const RunOutcome& run = ref.run;
    const Call& c = run.calls[index];
    const std::string& op = c.operation;
    const auto touches = [&](const std::string& place) {
        return under(c.path, place) || under(c.second, place);
    };
    const auto firstOfItsKind = [&] {
        for (std::size_t i = 0; i < index; ++i) {
            if (run.calls[i].operation == op && platform::equalsNoCase(run.calls[i].path, c.path)) {
                return false;
            }
        }
        return true;
    };
    if (!run.backupStart || index < *run.backupStart) {
        return {Report::StartUp};
    }
    // Waiting for an outside program: the wait's own result is not used.
    if (op == "wait") {
        return {Report::None};
    }
    // The report of a failure is not reported again.
    if (op == "report" && c.second == "3") {
        return {Report::None};
    }
    // The registry layer answers a key or value it cannot read with the caller's default and does not
    // look at the outcome of a store; only a key it cannot create raises, with its own description.
    if (op == "createKey") {
        return {Report::OwnLine, "Unable to create the registry key number=1001"};
    }
    if (op == "keyExists" || op == "value" || op == "values" || op == "subKeys" || op == "setValue" ||
        op == "deleteValue" || op == "update") {
        return {Report::None};
    }
    // The log: making its folder reports in a message box (an event-log entry when unattended);
    // opening it fails the run with an entry; writing, closing and purging it never report.
    const std::string logs = std::string(kTarget) + "logs";
    if (under(c.path, logs)) {
        if (op == "open" || ((op == "folderExists" || op == "createFolder") && firstOfItsKind())) {
            return {Report::EventOnly};
        }
        return {Report::None};
    }
    if (!run.logOpen || index < *run.logOpen || (run.logClosed && index > *run.logClosed)) {
        return {Report::EventOnly}; // while no log is open, the line is lost
    }
    // The event-monitoring database: its folder is made and filled without reporting.
    if ((op == "createFolder" || op == "copyFile" || op == "copyFolder") &&
        touches(std::string(kTarget) + "EMSDatabase")) {
        return {Report::None};
    }
    // The subscriber table, or the host database that lists the subscribers, cannot be opened: the
    // mailbox list's own line ends the message backup. A row or the table's close that fails is an
    // error line of the run's rule.
    if (op == "openTable" || op == "openConnection" || op == "execute") {
        return {Report::OwnLine, "(error) could not open database to store subscriber MailboxDN values."};
    }
    if (op == "addRow" || op == "closeTable") {
        return {Report::LogLine};
    }
    // The export program's settings file and program are placed without reporting; so are the
    // removal of the last subscriber database and the copy of its template.
    for (const char* name : {"exmerge.ini", "exmerge.exe", "SubscriberInfo.mdb"}) {
        if (touches(std::string(kProgramFolder) + name) && !touches(kTarget)) {
            return {Report::None};
        }
    }
    if (op == "copyFile" && touches(std::string(kProgramFolder) + "EmptyDB.mdb")) {
        return {Report::None};
    }
    return {Report::LogLine};
}

// One operation of two runs: a process is named by its identifier, which differs from run to run.
bool sameCall(const Call& a, const Call& b) {
    if (a.operation == "wait" || a.operation == "exitCode") {
        return a.operation == b.operation;
    }
    return a == b;
}

// A version-information file as the run writes it: its five lines, whole.
bool wholeVersionFile(const std::string& text) {
    const auto l = lines(text);
    return l.size() == 5 && l[0] == "[VersionInfo]" && l[1].starts_with("Major=") &&
           l[2].starts_with("Minor=") && l[3].starts_with("Build=") && l[4].starts_with("Rev=") &&
           text.ends_with("\r\n");
}

struct Verdict {
    std::vector<std::string> problems;
    void expect(bool ok, const std::string& what) {
        if (!ok) {
            problems.push_back(what);
        }
    }
};

Verdict checkRun(const Reference& ref, std::size_t index, const RunOutcome& run, const fs::path& machine) {
    Verdict v;
    const std::string description = injectedDescription(index + 1);
    const Call& call = ref.run.calls[index];
    v.expect(run.escaped.empty(), "something escaped from the program: " + run.escaped);
    v.expect(run.exitCode.has_value(), "the program did not end");
    v.expect(run.calls.size() > index && sameCall(run.calls[index], call),
             "the run took another course before the failure");

    const auto logLines = lines(run.logText);
    std::vector<std::string> withFault;
    int errorLines = 0;
    bool finished = false;
    for (const auto& l : logLines) {
        if (l.find(description) != std::string::npos) {
            withFault.push_back(l);
        }
        errorLines += containsNoCase(l, "(error)") ? 1 : 0;
        finished = finished || l.find("Finished disaster reocovery backup at: ") != std::string::npos;
    }
    int eventsWithFault = 0;
    bool formLoadEntry = false;
    for (const auto& e : run.events) {
        for (const auto& s : e.strings) {
            if (s.find(description) != std::string::npos) {
                ++eventsWithFault;
                formLoadEntry = formLoadEntry || s.find("in form load routine") != std::string::npos;
            }
        }
    }
    const bool logWrite = (call.operation == "write" || call.operation == "flush") &&
                          platform::equalsNoCase(call.path, run.logFileName);

    const Prescribed expected = prescribed(ref, index);
    switch (expected.report) {
    case Report::LogLine:
        v.expect(withFault.size() == 1,
                 "the failure gave " + std::to_string(withFault.size()) + " log lines, not one");
        if (withFault.size() == 1) {
            const std::string& line = withFault[0];
            const bool ruleLine =
                line.find(kRunRulePrefix + description + " number=" + std::to_string(kInjectedNumber)) !=
                std::string::npos;
            const bool ownLine = line.find("(error)") != std::string::npos;
            v.expect(ruleLine || ownLine, "the failure's line lacks the error mark: " + line);
            if (ruleLine) {
                v.expect(eventsWithFault == 1, "the failure's line has " + std::to_string(eventsWithFault) +
                                                   " event-3 entries, not one");
            }
        }
        break;
    case Report::OwnLine: {
        int own = 0;
        for (const auto& l : logLines) {
            own += l.find(expected.ownLine) != std::string::npos ? 1 : 0;
        }
        v.expect(own == 1,
                 "the failure gave " + std::to_string(own) + " lines \"" + expected.ownLine + "\", not one");
        break;
    }
    case Report::EventOnly:
        v.expect(withFault.empty(), "a log line carries a failure met while no log was open");
        v.expect(eventsWithFault == 1,
                 "the failure gave " + std::to_string(eventsWithFault) + " event-log entries, not one");
        break;
    case Report::None:
        v.expect(withFault.empty() && eventsWithFault == 0, "a failure passed over by design was reported");
        break;
    case Report::StartUp:
        if (!run.backupStart) {
            // Start-up abandoned (one entry carrying the failure) or refused by a check (its entry).
            int errors = 0;
            for (const auto& e : run.events) {
                errors += e.type == platform::EventType::Error ? 1 : 0;
            }
            v.expect(run.exitCode == 2, "start-up ended without a backup, yet not as refused");
            v.expect(errors == 1,
                     "start-up ended with " + std::to_string(errors) + " error entries, not one");
            v.expect(eventsWithFault == 0 || formLoadEntry || errors == 1, "start-up's failure is not named");
        } else {
            v.expect(eventsWithFault <= 1 && withFault.size() <= 1, "a start-up failure was reported twice");
        }
        break;
    }

    if (run.backupStart) {
        // The run reached its end (unless the failing operation wrote that very line).
        v.expect(finished || logWrite || run.logText.empty(), "the log does not show the end of the run");
        if (run.logText.empty()) {
            v.expect(run.exitCode == 1, "a run without its log did not end as failed");
        } else if (expected.report == Report::EventOnly) {
            // The lost line was counted all the same.
            v.expect(run.logErrorCount == errorLines || run.logErrorCount == errorLines + 1,
                     "the error count " + std::to_string(run.logErrorCount) + " disagrees with the log's " +
                         std::to_string(errorLines) + " error lines");
        } else if (!logWrite) {
            v.expect(run.logErrorCount == errorLines, "the error count " + std::to_string(run.logErrorCount) +
                                                          " disagrees with the log's " +
                                                          std::to_string(errorLines) + " error lines");
        }
        if (run.exitCode) {
            v.expect(*run.exitCode != 2, "the run ended as refused");
            if (run.logErrorCount > 0) {
                v.expect(*run.exitCode == 1,
                         "errors in the log, yet exit code " + std::to_string(*run.exitCode));
            }
            if (*run.exitCode == 0) {
                v.expect(errorLines == 0 && eventsWithFault == 0 && withFault.empty(),
                         "the failure was reported, yet the run ended as clean");
            }
        }
    }

    // The hive parses and holds what it held, but the time of the run.
    try {
        auto hive = hiveValues(machine);
        hive.erase(kLastTimeRun);
        auto before = ref.hive;
        before.erase(kLastTimeRun);
        v.expect(hive == before, "the hive changed");
    } catch (const std::exception& e) {
        v.expect(false, std::string("the hive does not parse: ") + e.what());
    }

    // The target: the previous backup's files that the run does not delete first are still there; no
    // file is something else than the previous or the clean run's version of it.
    const auto target = filesBelow(targetFolder(machine));
    for (const auto& [name, old] : ref.previousBackup) {
        // A run that writes no certificate file removes the one there rather than leave another
        // run's file beside its manifest; only a failure keeps the demo's run from writing it.
        const bool unwrittenCertificates = name == "certBackup" && run.logErrorCount > 0;
        v.expect(isReplaced(ref, name) || target.contains(name) || unwrittenCertificates,
                 "the previous backup's " + name + " is gone");
    }
    for (const auto& [name, bytes] : target) {
        if (ref.varying.contains(name) || (name.starts_with("logs/") && !ref.previousBackup.contains(name)) ||
            name == "ExMerge.log") {
            continue;
        }
        // The version it describes is what the registry gave, a default where a read failed; but it
        // is never left half-written.
        // A file whose deletion failed stays, and the step writes into it as it is (a database backup is
        // appended to it).
        std::string windows = std::string(kTarget) + name;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        if (call.operation == "deleteFile" && platform::equalsNoCase(call.path, windows)) {
            continue;
        }
        // The subscriber database holds what the host database and the registry gave (defaults where a
        // read failed); but it is a whole database.
        if (name == "SubscriberInfo.mdb") {
            v.expect(bytes.starts_with(std::string("SQLite format 3\0", 16)) && bytes.size() % 512 == 0,
                     "the target's " + name + " is not a whole database");
            continue;
        }
        if (name == "BackedUpVersionInfo.txt") {
            v.expect(wholeVersionFile(bytes), "the target's " + name + " is not whole: \"" + bytes + "\"");
            continue;
        }
        const auto clean = ref.cleanBackup.find(name);
        const auto old = ref.previousBackup.find(name);
        const bool known = (clean != ref.cleanBackup.end() && clean->second == bytes) ||
                           (old != ref.previousBackup.end() && old->second == bytes);
        v.expect(known, "the target's " + name + " is neither the old nor the new file (" +
                            std::to_string(bytes.size()) + " bytes)");
    }
    return v;
}

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EveryOperationOfAnUnattendedRunFailsOnceAndTheRunCopes) {
    const Reference& ref = reference();
    ASSERT_TRUE(ref.run.exitCode.has_value()) << ref.run.escaped;
    ASSERT_TRUE(ref.run.backupStart.has_value());
    const std::size_t total = ref.run.calls.size();
    const int part = GetParam();
    std::size_t swept = 0;
    std::map<Report, std::size_t> byReport;
    for (std::size_t index = static_cast<std::size_t>(part); index < total; index += kParts) {
        const Call& call = ref.run.calls[index];
        testing_support::TempDir temp;
        DemoTemplate::get().copyTo(temp / "m");
        FaultPlan plan;
        Fault fault;
        fault.number = kInjectedNumber;
        fault.description = injectedDescription(index + 1);
        fault.fromCall = static_cast<int>(index + 1);
        fault.once = true;
        plan.fail(fault);
        const RunOutcome run = runSilent(temp / "m", plan);
        const Verdict v = checkRun(ref, index, run, temp / "m");
        ++swept;
        ++byReport[prescribed(ref, index).report];
        std::string all;
        for (const auto& p : v.problems) {
            all += "\n    " + p;
        }
        EXPECT_TRUE(v.problems.empty())
            << "operation " << index + 1 << " of " << total << ": " << call.operation << " " << call.path
            << (call.second.empty() ? "" : " -> " + call.second)
            << " (prescribed: " << reportName(prescribed(ref, index).report) << ")" << all;
    }
    std::cout << "[ fault sweep ] part " << part + 1 << " of " << kParts << ": swept " << swept
              << " of the run's " << total << " operations (" << byReport[Report::StartUp] << " in start-up, "
              << byReport[Report::LogLine] << " reported in the log, " << byReport[Report::OwnLine]
              << " in a line of their procedure's own, " << byReport[Report::EventOnly]
              << " in the event log only, " << byReport[Report::None] << " passed over by design)\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, FaultSweep, ::testing::Range(0, kParts),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "Part" + std::to_string(p.param + 1);
                         });

} // namespace
} // namespace hardening
