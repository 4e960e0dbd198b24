#pragma once
// A Ravenhold program over a temporary machine, for the start-up checks. The machine's clock stands
// still, regsvr32 is the recorder, the program folder is C:\Program Files\Tarnwick\Ravenhold, the
// host server's version, connector, state and failover role are the test's, the remote-session
// metric and the SQL Server are fixed by the test (never the environment's), and the exit hook
// throws ProgramEnded.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/scripted_ui.h"
#include "tests/support/program_harness.h"
#include "tests/support/temp_machine.h"

namespace checks_test {

using testing_support::kProgramFolder;

struct Version {
    std::int16_t major = 4, minor = 0, rev = 4, build = 291;
};

// The host server as the machine records it: a running 4.0(4.291) with Exchange 5.5 unless changed.
struct Host {
    Version version;
    std::optional<std::string> connector; // "IDCProgID"; none: the value is missing
    std::string state = "running";        // machine.ini [host] state; empty: not recorded
    bool primaryFailoverNode = false;
    bool remoteSession = false;
    int exchange2007Stores = 0; // rows of the Exchange 2007 query
    std::string regsvr32;       // the host program behind regsvr32; empty: the recorder

    Host withVersion(Version v) const {
        return with([&](Host& h) { h.version = v; });
    }
    Host withConnector(std::string c) const {
        return with([&](Host& h) { h.connector = std::move(c); });
    }
    Host withState(std::string s) const {
        return with([&](Host& h) { h.state = std::move(s); });
    }
    Host primary() const {
        return with([](Host& h) { h.primaryFailoverNode = true; });
    }
    Host remote() const {
        return with([](Host& h) { h.remoteSession = true; });
    }
    Host withExchange2007Stores(int n) const {
        return with([&](Host& h) { h.exchange2007Stores = n; });
    }
    Host withRegsvr32(std::string p) const {
        return with([&](Host& h) { h.regsvr32 = std::move(p); });
    }

private:
    template <class Change> Host with(Change change) const {
        Host h = *this;
        change(h);
        return h;
    }
};

// The registry numbers that ReadHostVersion decodes into `v`.
std::uint32_t versionNumber(const Version& v);
std::uint32_t buildNumber(const Version& v);

class ChecksFixture : public testing_support::ProgramHarness {
protected:
    // Lays the host into a fresh machine and opens it.
    void makeMachine(const Host& host);
    // A program with this command-line text (made afresh on every call), its SilentMode and
    // LocalHostVersion set as start-up sets them before the checks.
    ravenhold::Program& start(const std::string& arguments = "");
    ravenhold::frmMain& window() { return program_->mainWindow(); }

    // Every value of a key, for comparing before and after.
    std::vector<platform::RegValue> values(const std::string& key);

    // The programs the recorder stood for, in order; waits up to ten seconds for `atLeast` of them
    // (the checks do not wait for what they start).
    struct Recorded {
        std::string commandLine;
        std::vector<std::string> argv; // without the program itself
        std::string windowStyle;
    };
    std::vector<Recorded> recordedPrograms(std::size_t atLeast);

    std::unique_ptr<testing_support::TempMachine> temp_;
    std::unique_ptr<platform::Workstation> originalWorkstation_;
    Host host_;
    ravenhold::ui::ScriptedUi ui_;
    std::unique_ptr<ravenhold::Program> program_;
};

// An application event-log entry without its time.
struct Event {
    std::string source;
    platform::EventType type = platform::EventType::Error;
    std::uint32_t number = 0;
    std::vector<std::string> strings;
    bool operator==(const Event&) const = default;
};
// An error entry of the program with one text: number 0 for the program's own entries, 3 for the
// event-reporting component's "run failed".
Event programError(std::uint32_t number, const std::string& text);
std::vector<Event> withoutTimes(const std::vector<platform::EventEntry>& entries);
void PrintTo(const Event& e, std::ostream* os);

} // namespace checks_test
