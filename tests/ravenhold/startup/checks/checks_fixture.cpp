/*
 * Builds a temporary machine from a Host description, starts a program on it and turns what the
 * program left behind into values a test can compare. makeMachine comes first: it writes the
 * configuration and registry and keeps the Host, from which start later takes the number of
 * Exchange 2007 rows. start can then be called repeatedly on the same machine, each time with a
 * new program and an empty scripted UI. Programs launched meanwhile are read back from the
 * recorder's file, and event entries are stripped of their times.
 */
#include "tests/ravenhold/startup/checks/checks_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "platform/core/error.h"
#include "platform/system/json.h"
#include "ravenhold/startup/host_version.h"
#include "tests/support/fake_sql_server.h"

namespace checks_test {

namespace fs = std::filesystem;
namespace sql = platform::sql;

namespace {

// Four decimal digits written as four hexadecimal ones, as the host codes Major, Minor and Rev.
std::uint32_t decimalDigitsAsHex(std::int16_t n) {
    // The decimal text is reread in base 16: 54 becomes "54" and then 0x54, which is 84. The
    // number must be between 0 and 9999 to fit its 16-bit half.
    return static_cast<std::uint32_t>(std::stoul(std::to_string(n), nullptr, 16));
}

class FixedRemoteSession : public platform::WorkstationWrapper {
public:
    FixedRemoteSession(const platform::Workstation& target, bool remote)
        : WorkstationWrapper(target), remote_(remote) {}
    bool remoteSession() const override { return remote_; }

private:
    bool remote_;
};

} // namespace

// Major fills the high half and minor the low one: 4.0 gives 0x00040000.
std::uint32_t versionNumber(const Version& v) {
    return decimalDigitsAsHex(v.major) << 16 | decimalDigitsAsHex(v.minor);
}

// Only rev is digit-coded; build goes in as plain binary. Rev 4 with build 291 gives 0x00040123,
// since 291 is 0x123. The cast to 16 bits keeps a negative build from sign-extending over rev.
std::uint32_t buildNumber(const Version& v) {
    return decimalDigitsAsHex(v.rev) << 16 | static_cast<std::uint16_t>(v.build);
}

void ChecksFixture::makeMachine(const Host& host) {
    host_ = host;
    const std::string recorder = RH_TOOLS_DIR "/record-program";
    std::string ini = "[clock]\nfixed = 2008-12-03 15:45:07\n[programs]\nregsvr32 = " +
                      (host.regsvr32.empty() ? recorder : host.regsvr32) + "\nnotepad = " + recorder +
                      "\nexplorer = " + recorder + "\n";
    if (!host.state.empty()) {
        ini += "[host]\nstate = " + host.state + "\n";
    }
    // The old program goes before the machine it was started on, and the machine before the
    // temporary folder it was opened from.
    program_.reset();
    machine_.reset();
    temp_ = std::make_unique<testing_support::TempMachine>(ini);
    const fs::path programHost = testing_support::makeProgramFolder(temp_->driveC());
    machine_ = platform::Machine::open(temp_->dir(), programHost);
    // The wrapper is built over a reference to the current workstation, so the one it replaces is
    // kept in `originalWorkstation_` instead of being destroyed here.
    originalWorkstation_ = machine_->replaceWorkstation(
        std::make_unique<FixedRemoteSession>(machine_->workstation(), host.remoteSession));

    setDword("SOFTWARE\\Tarnwick", "Version Number", versionNumber(host.version));
    setDword("SOFTWARE\\Tarnwick", "Build Number", buildNumber(host.version));
    // Without a connector the value is not written at all, which differs from an empty string;
    // likewise "Primary" is left out below, not set to 0.
    if (host.connector) {
        setString("SOFTWARE\\Tarnwick\\SystemParameters\\1.0", "IDCProgID", *host.connector);
    }
    if (host.primaryFailoverNode) {
        setDword("SOFTWARE\\Tarnwick\\TwCsNodeMgr\\1.0", "Primary", 1);
    }
}

ravenhold::Program& ChecksFixture::start(const std::string& arguments) {
    // The previous program holds on to `ui_`, so it must be gone before the UI is reset, which
    // also drops the boxes recorded so far.
    program_.reset();
    ui_ = {};
    program_ = testing_support::startProgram(*machine_, ui_, arguments);
    // A host database whose Exchange 2007 query has the host's number of rows.
    auto sql = std::make_unique<testing_support::FakeSqlServer>();
    sql->rows = host_.exchange2007Stores;
    sql->field = "Mailbox Store (EX7)";
    sql->columns = {"Alias", "MailstoreType"};
    program_->setSqlServer(std::move(sql));
    program_->SilentMode = program_->CommandLineHas("Silent");
    // Read from the registry as it stands now, so a test that alters the version values must do so
    // before calling start.
    program_->LocalHostVersion = ravenhold::ReadHostVersion(program_->registry());
    return *program_;
}

std::vector<platform::RegValue> ChecksFixture::values(const std::string& key) {
    return machine_->registry().values(key);
}

// Polls the recorder's file until enough entries are there. At the deadline it returns what it
// has, possibly fewer than `atLeast`, so callers must check the size; extra entries are returned
// too.
std::vector<ChecksFixture::Recorded> ChecksFixture::recordedPrograms(std::size_t atLeast) {
    const fs::path file = temp_->dir() / "recorded-programs.jsonl";
    const auto text = [](const platform::json::Value* v) { return v != nullptr ? v->text : std::string(); };
    std::vector<Recorded> recorded;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        // Each round rereads the file from its beginning, so entries of the round before would
        // otherwise appear twice. A file that does not exist yet simply yields none.
        recorded.clear();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const auto record = platform::json::parse(line);
            if (!record) {
                continue; // a line still being written
            }
            Recorded r;
            r.commandLine = text(record->find("commandLine"));
            r.windowStyle = text(record->find("windowStyle"));
            if (const platform::json::Value* argv = record->find("argv")) {
                // Starts at 1 to skip the program itself; an empty list adds nothing.
                for (std::size_t i = 1; i < argv->items.size(); ++i) {
                    r.argv.push_back(argv->items[i].text);
                }
            }
            recorded.push_back(std::move(r));
        }
        if (recorded.size() >= atLeast) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return recorded;
}

Event programError(std::uint32_t number, const std::string& text) {
    return Event{"Ravenhold", platform::EventType::Error, number, {text}};
}

// Order and duplicates are kept, so a test can compare the whole log with ==.
std::vector<Event> withoutTimes(const std::vector<platform::EventEntry>& entries) {
    std::vector<Event> events;
    for (const auto& e : entries) {
        events.push_back(Event{e.source, e.type, e.event, e.strings});
    }
    return events;
}

// GoogleTest finds this through the namespace of Event and uses it to print entries when a
// comparison fails.
void PrintTo(const Event& e, std::ostream* os) {
    *os << "{" << e.source << ", type " << static_cast<int>(e.type) << ", event " << e.number << ",";
    for (const auto& s : e.strings) {
        *os << " \"" << s << "\"";
    }
    *os << "}";
}

} // namespace checks_test
