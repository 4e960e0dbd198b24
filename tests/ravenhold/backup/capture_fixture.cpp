/*
 * Builds a temporary machine with a host server laid out on it, runs the backup program over it
 * and turns the results into text that tests can compare. A test lays the host and databases
 * first, sets the choice fields, then calls run() to drive single steps or wholeRun() to click the
 * backup button. Both go through startProgram(), which discards the previous program and run
 * context. stepLines() then reads the log back from the temporary D: drive, relying on the fixed
 * clock for its name and stamps. The dump functions at the end work on a registry or SQLite file
 * without the fixture.
 */
#include "tests/ravenhold/backup/capture_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/core/text.h"
#include "platform/sql/demo_databases.h"
#include "ravenhold/backup/backup_run.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/startup/host_version.h"
#include "tests/support/program_harness.h"

namespace capture_test {

namespace fs = std::filesystem;

namespace {

// The extra text follows the [programs] section, so settings in it that precede a section header
// of their own join [programs].
std::string machineIni(const std::string& extra) {
    return "[clock]\nfixed = 2008-12-03 15:45:07\n[programs]\nregedit = " RH_TOOLS_DIR "/regedit\n" + extra;
}

// Both constants spell out the fixed clock of machineIni: 15:45:07 is 3:45:07 PM in the stamp and
// 15_45_07 in the file name. If the clock changes, both must follow, or stepLines() looks for the
// wrong file and leaves the stamps on.
constexpr const char* kStamp = "12/3/2008 3:45:07 PM: ";
constexpr const char* kLogFile = "Backup/logs/Ravenhold_Log_081203_15_45_07.TXT";

} // namespace

CaptureFixture::CaptureFixture(const std::string& extraIni) : temp_(machineIni(extraIni)) {
    const fs::path programHost = temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold";
    fs::create_directories(programHost);
    fs::create_directories(onD("Backup"));
    machine_ = platform::Machine::open(temp_.dir(), programHost);
}

// The run context is built over the program and its window, so it goes first. The machine and the
// scripted UI are members destroyed after this body, so they outlast the program.
CaptureFixture::~CaptureFixture() {
    run_.reset();
    program_.reset();
}

void CaptureFixture::setString(const std::string& key, const std::string& name, const std::string& value) {
    testing_support::setValue(*machine_, key, platform::RegValue::string(name, value));
}

void CaptureFixture::deleteKey(const std::string& key) {
    machine_->registry().deleteKey(key);
}

fs::path CaptureFixture::onC(const std::string& relative) const {
    return temp_.driveC() / relative;
}

fs::path CaptureFixture::onD(const std::string& relative) const {
    return temp_.driveD() / relative;
}

void CaptureFixture::write(const fs::path& file, const std::string& bytes) {
    testing_support::writeHostFile(file, bytes);
}

void CaptureFixture::makeReadOnly(const fs::path& file) {
    ::chmod(file.c_str(), 0444);
}

void CaptureFixture::layHost() {
    platform::Registry& r = machine_->registry();
    r.update([](platform::Registry& reg) {
        // Creates the key before setting the value; repeating a key, as with Software\Tarnwick,
        // gives it a further value.
        auto set = [&](const std::string& key, const platform::RegValue& v) {
            reg.createKey(key);
            reg.setValue(key, v);
        };
        set("Software\\Tarnwick", platform::RegValue::dword("Version Number", 0x00040000));
        set("Software\\Tarnwick", platform::RegValue::dword("Build Number", 0x00040123));
        set("Software\\Tarnwick\\Brayfield\\1.0", platform::RegValue::string("Root Path", "C:\\Kovra\\"));
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization",
            platform::RegValue::string("Configuration File Path", "C:\\Kovra\\Switch\\"));
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization\\Switch 0",
            platform::RegValue::string("Switch Configuration File", "Meridian1_DTMF.ini"));
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization\\Integrations\\Integration1",
            platform::RegValue::string("Switch Configuration File", "Definity_SMDI.ini"));
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization\\Integrations\\Integration2",
            platform::RegValue::string("Switch Configuration File", "Legend_Inband.ini"));
        set("SOFTWARE\\Tarnwick\\Mossvale\\Diagnostic Tools\\Event Monitoring Service",
            platform::RegValue::string("Path", "%Brayfield%\\EMS\\bin\\EmsService.exe",
                                       platform::RegType::ExpandSz));
        set("Software\\Halvex Systems, Inc.\\Halvex TSP", platform::RegValue::string("Version", "2.1.4"));
        set("Software\\Halvex Systems, Inc.\\Halvex TSP\\Line 1", platform::RegValue::dword("Device", 1));
    });

    write(onC("Kovra/Support/Routing.rul"), "[Rules]\r\n");
    write(onC("Kovra/Stream Files/1/1001.vox"), std::string(70000, 'g'));
    write(onC("Kovra/Stream Files/2/2001.vox"), "voice name");
    write(onC("Kovra/Localize/DefaultConfiguration/Opening.wav"), "opening");
    write(onC("Kovra/Localize/DefaultConfiguration/ENU/Goodbye.wav"), "goodbye");
    // The names of these three files must match the Switch Configuration File values set above.
    write(onC("Kovra/Switch/Meridian1_DTMF.ini"), "[Switch]\r\n");
    write(onC("Kovra/Switch/Definity_SMDI.ini"), "[Switch]\r\n");
    write(onC("Kovra/Switch/Legend_Inband.ini"), "[Switch]\r\n");
    // The two extensions differ in case, so a search for TWD files has to ignore case to find
    // both.
    write(onC("Kovra/Switch/Meridian1.TWD"), "[Tones]\r\n");
    write(onC("Kovra/Switch/Definity.twd"), "[Tones]\r\n");
    // Only the database side of EMS is laid; the service executable named in the registry has no
    // file.
    write(onC("Kovra/EMS/database/Events.mdb"), "events");
    write(onC("Kovra/EMS/database/archive/2008.mdb"), "archive");
}

void CaptureFixture::layDatabases() {
    platform::sql::createDemoHostDatabases(temp_.dir());
}

ravenhold::Program& CaptureFixture::startProgram() {
    // The old program is destroyed before the new one is made; assigning directly would leave two
    // alive over the same machine for a moment. The choice fields are read below, so changing them
    // after this call has no effect on the window.
    run_.reset();
    program_.reset();
    program_ = testing_support::startProgram(*machine_, ui_, "");
    window().txtTargetPath.setText(kTarget);
    window().chkUseTwoHopSQLBackup.setValue(twoHop ? 1 : 0);
    window().txtLocalBackupLocation.setText(localPath);
    window().chkBackupReportData.setValue(includeReports ? 1 : 0);
    return *program_;
}

// The program ends itself by throwing ProgramEnded, which is caught here and becomes the exit
// code; a click that returns normally gives nullopt. program_ stays alive either way, so its log
// and window can be inspected afterwards.
std::optional<int> CaptureFixture::wholeRun(bool silent) {
    ravenhold::Program& p = startProgram();
    p.SilentMode = silent;
    p.LocalHostVersion = ravenhold::ReadHostVersion(p.registry());
    p.markStartupComplete();
    window().frmMain_Auto_Init();
    // Replaces kTarget with the same folder without its trailing backslash.
    window().txtTargetPath.setText("D:\\Backup");
    window().backupRun().setSteps(ravenhold::BuildStepTable(ravenhold::InstalledCaptureSteps()));
    ui_.boxAnswers = {ravenhold::ui::vbCancel};
    try {
        window().cmdBackup.click();
    } catch (const ravenhold::ProgramEnded& end) {
        return end.exitCode;
    }
    return std::nullopt;
}

// The returned reference lasts until the next run(), startProgram() or wholeRun(), since each of
// them resets run_.
ravenhold::RunContext& CaptureFixture::run() {
    startProgram();
    ravenhold::BackupLog& log = program_->log();
    log.StartLog(log.GenerateNewLogFileName());
    run_ = std::make_unique<ravenhold::RunContext>(*program_, window());
    run_->setTarget(kTarget);
    return *run_;
}

// Skips everything up to the second line of 64 equals signs, then collects the rest. A log without
// that second rule gives an empty list.
std::vector<std::string> CaptureFixture::stepLines() const {
    const std::string text = testing_support::readHostFile(onD(kLogFile));
    std::vector<std::string> lines;
    std::size_t rules = 0;
    bool afterHeader = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        // A last line without CRLF runs to the end of the text; at then passes the size and the
        // loop stops. For "A\r\nB", at goes 0, 3, 6.
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        at = end + 2;
        if (!afterHeader) {
            if (line == std::string(64, '=') && ++rules == 2) {
                afterHeader = true;
                at += 2; // the empty line after the header
            }
            continue;
        }
        // Only a stamp at the very start is removed, and it includes one space. "12/3/2008 3:45:07
        // PM:     Backing up all TWD files" keeps the four spaces that indent the message.
        if (line.rfind(kStamp, 0) == 0) {
            line.erase(0, std::string(kStamp).size());
        }
        lines.push_back(line);
    }
    return lines;
}

int CaptureFixture::errorCount() const {
    return program_->log().LogErrorCount();
}

// No space follows the colon: ("File not found", 53) gives "(error) in cmbBackup routine:File not
// found number=53".
std::string failureLine(const std::string& description, long number) {
    return "(error) in cmbBackup routine:" + description + " number=" + std::to_string(number);
}

namespace {

// Recurses with two paths: key finds the data, while relative is what gets printed, so branches
// under different roots can compare equal. The root prints as "[]" and its subkey A as "[\A]".
void dumpKey(platform::Registry& registry, const std::string& key, const std::string& relative,
             std::vector<std::string>& out) {
    out.push_back("[" + relative + "]");
    for (const platform::RegValue& v : registry.values(key)) {
        std::ostringstream line;
        line << v.name << "=" << v.type << ":";
        // Two hex digits and the terminating null.
        char hex[3];
        for (std::uint8_t b : v.data) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            line << hex;
        }
        out.push_back(line.str());
    }
    // Subkeys in name order, as Windows lists and exports them (the hive keeps creation order).
    std::vector<std::string> subKeys = registry.subKeys(key);
    std::sort(subKeys.begin(), subKeys.end(),
              [](const std::string& a, const std::string& b) { return platform::compareNoCase(a, b) < 0; });
    for (const std::string& sub : subKeys) {
        dumpKey(registry, key + "\\" + sub, relative + "\\" + sub, out);
    }
}

struct Database {
    explicit Database(const fs::path& file) {
        // Opening read-only makes a missing file an error instead of creating an empty database.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + file.string());
        }
    }
    ~Database() { sqlite3_close(db); }
    std::vector<std::vector<std::string>> query(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // SQLite returns a null pointer for an SQL NULL, which std::string can't be built
                // from. The text is copied because the pointer doesn't outlive the next step.
                const auto* text = sqlite3_column_text(st, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return rows;
    }
    sqlite3* db = nullptr;
};

} // namespace

std::vector<std::string> branchDump(platform::Registry& registry, const std::string& branch) {
    std::vector<std::string> out;
    // A missing branch gives no lines at all, while an existing but empty key gives "[]".
    if (registry.keyExists(branch)) {
        dumpKey(registry, branch, "", out);
    }
    return out;
}

std::vector<std::string> databaseDump(const fs::path& sqliteFile) {
    Database db(sqliteFile);
    std::vector<std::string> out;
    for (const auto& table : db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                      "'sqlite_%' ORDER BY name")) {
        // The quotes allow table names with spaces. A row (7, NULL) of table Users becomes
        // "Users|7|NULL"; a table without rows adds no line.
        for (const auto& row : db.query("SELECT * FROM \"" + table[0] + "\" ORDER BY rowid")) {
            std::string line = table[0];
            for (const auto& field : row) {
                line += "|" + field;
            }
            out.push_back(line);
        }
    }
    return out;
}

std::string integrityCheck(const fs::path& sqliteFile) {
    Database db(sqliteFile);
    std::string result;
    // SQLite reports a sound database as the single row "ok" and otherwise one row per problem, so
    // joining the rows yields "ok" only in the first case.
    for (const auto& row : db.query("PRAGMA integrity_check")) {
        result += row[0];
    }
    return result;
}

} // namespace capture_test
