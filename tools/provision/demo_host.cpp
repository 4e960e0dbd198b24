/*
 * Builds a complete demo machine in one folder: machine.ini, the C and D drive folders with the
 * host server's files, registry, databases, certificate stores and mail store.
 * provisionDemoMachine drives it all, and the helpers above it write one part each. The settings
 * file must be written before the configuration is loaded, because the registry and certificate
 * steps work through that configuration. Registry values, machine.ini entries and files on disk
 * refer to each other by name, so a path changed in one place has to be changed in the others.
 * Sound files come from toneWav, which computes them, so no recordings are needed.
 */
#include "tools/provision/demo_host.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/certificates/store_writer.h"
#include "platform/core/machine_config.h"
#include "platform/registry/registry.h"
#include "platform/sql/demo_databases.h"

namespace provision {

namespace fs = std::filesystem;
using platform::RegValue;

namespace {

// Creates missing parent folders and replaces a file that already exists. A failed open leaves the
// stream in a failed state, so the one test after the write reports that case too. The string_view
// carries its length, so contents made of zero bytes are written in full.
void writeFile(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Appends the low byte first, as WAV fields require, whatever the byte order of the building
// machine: 8000 (0x1F40) becomes 40 1F.
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

// Low half first, so that the four bytes are little-endian as a whole: 16000 (0x3E80) becomes 80
// 3E 00 00.
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

// Expects text with bare LF line ends; a CR already in front of an LF would be kept and doubled.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The folder string names both the subscriber's greetings folder and, with ".wav" added, the voice
// name file.
struct Subscriber {
    const char* alias;
    const char* folder;
};

const Subscriber kSubscribers[] = {
    {"jsmith", "00A1B2C3"},   {"mgarcia", "00A1B2C4"}, {"tnguyen", "00A1B2C5"},
    {"operator", "00A1B2C6"}, {"kbauer", "00A1B2C7"},  {"lrossi", "00A1B2C8"},
};

// Takes the folder that stands for drive C. Several of these paths are also named in
// writeRegistry, as Windows paths below C:\Kovra\, and must stay in step with it.
void writeHostFiles(const fs::path& c) {
    const fs::path root = c / "Kovra";
    writeFile(
        root / "Support" / "Routing.rul",
        crlf("; Kovra routing rules\n[Forwarded]\nRule1=Dialed=5000,Action=Attempt Sign-In\n"
             "Rule2=Dialed=*,Action=Opening Greeting\n[Direct]\nRule1=Caller=*,Action=Attempt Sign-In\n"));
    const fs::path sw = root / "Switch";
    writeFile(sw / "Meridian1_DTMF.ini",
              crlf("[Switch]\nManufacturer=Nortel\nModel=Meridian 1\nIntegration=DTMF\nPorts=16\n"));
    writeFile(sw / "Definity_SMDI.ini",
              crlf("[Switch]\nManufacturer=Avaya\nModel=Definity G3\nIntegration=SMDI\nPorts=8\n"));
    writeFile(sw / "Meridian1.TWD", crlf("[Tones]\nBusy=480,620\nReorder=480,620\n"));
    writeFile(sw / "Definity.TWD", crlf("[Tones]\nBusy=440,480\nDialtone=350,440\n"));
    writeFile(sw / "ReadMe.txt", crlf("Switch integration files of this server.\n"));

    const fs::path stream = root / "Stream Files";
    // Each subscriber gets a base pitch 40 Hz above the one before, so recordings can be told
    // apart by ear. The first has 330 Hz for the standard greeting, 412.5 for the alternate and
    // 495 for the voice name; the sixth starts at 530.
    double pitch = 330;
    for (const auto& s : kSubscribers) {
        fs::path dir = stream / "Greetings" / s.folder;
        writeFile(dir / "Standard.wav", toneWav(pitch, 0.4));
        writeFile(dir / "Alternate.wav", toneWav(pitch * 1.25, 0.3));
        writeFile(stream / "Voice Names" / (std::string(s.folder) + ".wav"), toneWav(pitch * 1.5, 0.25));
        pitch += 40;
    }
    writeFile(stream / "Call Handlers" / "Opening Greeting.wav", toneWav(523, 0.6));
    writeFile(stream / "Call Handlers" / "Goodbye.wav", toneWav(392, 0.3));
    writeFile(stream / "Interview Handlers" / "Question1.wav", toneWav(440, 0.3));

    const fs::path defaults = root / "Localize" / "DefaultConfiguration";
    writeFile(defaults / "Opening Greeting.wav", toneWav(494, 0.5));
    writeFile(defaults / "Operator.wav", toneWav(587, 0.3));
    writeFile(defaults / "Goodbye.wav", toneWav(392, 0.3));
    writeFile(defaults / "DefaultConfig.ini", crlf("[Defaults]\nLanguage=ENU\nGreetings=3\n"));

    // Its place below the root folder matches the tail of the event monitoring service's "Path"
    // value in writeRegistry.
    writeFile(root / "EMS" / "Bin" / "EMSService.exe", "MZ");
    writeFile(root / "EMS" / "database" / "EMS.mdb", std::string(4096, '\0'));
    writeFile(root / "EMS" / "database" / "EMSEvents.log", crlf("Event monitoring started\n"));

    // The registry value AccessDbFileName names this file by its full Windows path.
    writeFile(root / "Data" / "MessageAging.mdb", std::string(2048, '\0'));
}

// Creates the key before setting the value, so callers need no order among keys. writeRegistry
// passes the same key several times, so createKey has to accept a key that is already there.
void setString(platform::Registry& r, const std::string& key, const std::string& name,
               const std::string& value) {
    r.createKey(key);
    r.setValue(key, RegValue::string(name, value));
}

void setDword(platform::Registry& r, const std::string& key, const std::string& name, std::uint32_t value) {
    r.createKey(key);
    r.setValue(key, RegValue::dword(name, value));
}

void writeRegistry(platform::Registry& r) {
    // The host server: version 5.0(1.18).
    setDword(r, "SOFTWARE\\Tarnwick", "Version Number", 0x00050000);
    // The high half is 1 and the low half 0x12, which is 18: together the "1.18" of the version
    // above.
    setDword(r, "SOFTWARE\\Tarnwick", "Build Number", 0x00010012);
    setString(r, "Software\\Tarnwick\\Brayfield\\1.0", "Root Path", "C:\\Kovra\\");
    setString(r, "Software\\Tarnwick\\Brayfield\\1.0", "Product", "Kovra");
    // Holds only the folder; the two "Switch Configuration File" values below hold bare file
    // names. Joined, they give files that writeHostFiles creates, such as
    // C:\Kovra\Switch\Meridian1_DTMF.ini.
    setString(r, "Software\\Tarnwick\\Velt\\1.0\\Initialization", "Configuration File Path",
              "C:\\Kovra\\Switch\\");
    setDword(r, "Software\\Tarnwick\\Velt\\1.0\\Initialization", "Ports", 16);
    setString(r, "Software\\Tarnwick\\Velt\\1.0\\Initialization\\Switch 0", "Switch Configuration File",
              "Meridian1_DTMF.ini");
    setString(r, "Software\\Tarnwick\\Velt\\1.0\\Initialization\\Integrations\\Integration1",
              "Switch Configuration File", "Definity_SMDI.ini");
    setString(r, "SOFTWARE\\Tarnwick\\Mossvale\\Diagnostic Tools\\Event Monitoring Service", "Path",
              "%Brayfield%\\EMS\\Bin\\EMSService.exe");
    setString(r, "SOFTWARE\\Tarnwick\\SystemParameters\\1.0", "IDCProgID", "TwIDCADSvr.TwIDCAD.1");
    setDword(r, "SOFTWARE\\Tarnwick\\Brayfield Setup\\1.0\\Properties", "LDAPPortNumber", 389);
    setString(r, "SOFTWARE\\Tarnwick\\Pim\\1.00", "Mail Server Name", "EXCH1");
    setString(r, "Software\\Tarnwick\\HkMessageAgingSvc\\1.0", "AccessDbFileName",
              "C:\\Kovra\\Data\\MessageAging.mdb");
    // Written without the helpers because these values are of the binary, multi-string and
    // expandable types, which setString and setDword do not produce.
    r.createKey("SOFTWARE\\Tarnwick\\Brayfield\\1.0\\Licensing");
    r.setValue("SOFTWARE\\Tarnwick\\Brayfield\\1.0\\Licensing",
               RegValue::binary("Features", {0x4B, 0x56, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0xFF, 0x7F}));
    r.setValue("SOFTWARE\\Tarnwick\\Brayfield\\1.0\\Licensing",
               RegValue::string("Languages", "ENU\nDEU", platform::RegType::MultiSz));
    r.setValue("SOFTWARE\\Tarnwick\\Brayfield\\1.0\\Licensing",
               RegValue::string("LogPath", "%SystemRoot%\\Temp", platform::RegType::ExpandSz));

    // The telephony service provider.
    setString(r, "Software\\Halvex Systems, Inc.\\Halvex TSP", "Version", "2.1.4");
    setDword(r, "Software\\Halvex Systems, Inc.\\Halvex TSP", "Lines", 16);
    setString(r, "Software\\Halvex Systems, Inc.\\Halvex TSP\\Line 1", "Device", "HVX-0001");

    // The backup program's saved options: the target lies on the second drive.
    const std::string settings = "Software\\Tarnwick\\DisasterRecovery\\Settings";
    setString(r, settings, "BackupTargetPath", kBackupTarget);
    // Switches stored as DWORDs, 1 for on and 0 for off. The first entry spells out std::pair to
    // give the list its element type, which lets the others be plain braces.
    for (auto [name, value] : {std::pair{"IncludeMessages", 1u},
                               {"BackupInbox", 1u},
                               {"BackupSentItems", 1u},
                               {"BackupDeletedItems", 0u},
                               {"BackupEntireMailbox", 0u},
                               {"IncludeReportsData", 1u},
                               {"IncludeCertificates", 1u},
                               {"UseTwoHopMethod", 0u}}) {
        setDword(r, settings, name, value);
    }
}

// The machine's settings. No [programs] section: the program folder holds the stand-ins for the
// outside programs it starts, and the machine names no path of the building host.
std::string machineIni() {
    // The folders given for C and D are the ones provisionDemoMachine creates. The mail store
    // section carries the same server name as the registry's "Mail Server Name", and its path
    // comes from kMailStoreFolder, where the mailboxes are written. Wrapping that constant in
    // std::string is what makes the joining with + compile.
    return "; The demo Kovra server, made by provision-machine.\n"
           "[drives]\nC=drive_c\nD=drive_d\nZ=/\n\n"
           "[system]\ncomputer_name=KOVRA1\ndomain=CORP\nuser_name=Administrator\n"
           "ansi_code_page=1252\nremote_session=no\n\n"
           "[regional]\nshort_date=M/d/yyyy\nlong_time=h:mm:ss tt\n\n"
           "[host]\nstate=running\n\n"
           "[certificates]\nstore=certificates\n"
           "; backup_password_file=<an owner-only file> ; the password of certBackup (default: the "
           "program's)\n\n"
           "; The mail server that the host names (Mail Server Name) keeps its mailboxes in a Maildir tree.\n"
           "[mailstore EXCH1]\nmaildir=" +
           std::string(kMailStoreFolder) + "\n";
}

// The machine's certificate stores: a demo certification authority among the trusted roots, and
// in the personal store the host server's two certificates it issued (the interoperability
// certificate's key may not be exported) and a certificate of something else.
void writeCertificates(const platform::MachineConfig& config) {
    namespace certs = platform::certificates;
    using namespace std::chrono;
    // Fixed dates give every run the same validity period, and the root shares it with the
    // certificates it issues, so none of them outlasts its issuer.
    const auto from = sys_days(year(2024) / January / 1);
    const auto to = sys_days(year(2034) / January / 1);
    const auto subject = [](std::string commonName) {
        return std::vector<std::pair<std::string, std::string>>{
            {"C", "US"}, {"O", "Tarnwick Demo"}, {"CN", std::move(commonName)}};
    };
    // No issuer is passed here, unlike in the loop below, where each certificate is given this one
    // as its authority.
    const certs::IssuedCertificate root = certs::issueCertificate({.subject = subject("Tarnwick Demo Root"),
                                                                   .serial = 1,
                                                                   .validFrom = from,
                                                                   .validTo = to,
                                                                   .authority = true});
    certs::StoreProperties rootOnly;
    // The store entry goes in without the private key; the root object in memory still serves as
    // issuer for the certificates below.
    rootOnly.withKey = false;
    certs::addToStore(config, "Root", "tarnwick-demo-root", root, rootOnly);

    // The entry is the name in the store, while the common name goes into the certificate's
    // subject.
    struct Demo {
        const char* entry;
        const char* commonName;
        long serial;
        const char* friendlyName;
        bool exportable;
    };
    // Serial numbers must differ among certificates of one issuer, so a new row needs its own.
    for (const Demo& d :
         {Demo{"kovra-confidential", "KOVRA1.corp.example.com", 0x1001,
               "Halvex Kovra Confidential Messaging Certificate", true},
          Demo{"kovra-interop", "KOVRA1 Interop", 0x1002, "Kovra Connection Interop Certificate", false},
          Demo{"remote-desktop", "KOVRA1", 0x1003, "Remote Desktop", true}}) {
        const certs::IssuedCertificate issued = certs::issueCertificate(
            {.subject = subject(d.commonName), .serial = d.serial, .validFrom = from, .validTo = to}, &root);
        certs::StoreProperties properties;
        properties.friendlyName = d.friendlyName;
        properties.exportable = d.exportable;
        certs::addToStore(config, "My", d.entry, issued, properties);
    }
}

// Copies what lies in the folder, not the folder itself: from/x becomes to/x. The iterator lists
// only the top level; the recursive option brings along what is below each entry.
void copyProgramFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        fs::copy(entry.path(), to / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

} // namespace

// A small valid PCM WAV file (8 kHz, mono, 16 bit): a tone of the given pitch and length, the way
// the host stores greetings and voice names.
std::string toneWav(double hertz, double seconds) {
    const std::uint32_t rate = 8000;
    // The fraction is cut off; 0.25 seconds give exactly 2000 samples.
    const auto samples = static_cast<std::uint32_t>(rate * seconds);
    std::string s = "RIFF";
    // The RIFF size counts everything after this field: 4 bytes "WAVE", 24 for the format chunk, 8
    // for the data chunk's header, then two bytes a sample. For 2000 samples that is 4036, in a
    // file of 4044 bytes.
    put32(s, 36 + samples * 2);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1); // PCM
    put16(s, 1); // mono
    put32(s, rate);
    // Bytes per second, then bytes per sample frame, then bits per sample; the three must agree
    // with the rate and the single 16-bit channel.
    put32(s, rate * 2);
    put16(s, 2);
    put16(s, 16);
    s += "data";
    put32(s, samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // Fades in and out over 400 samples (50 ms) so that the tone does not click at its ends:
        // sample 0 has factor 0, sample 200 has 0.5. A tone under 800 samples never reaches full
        // volume. As i stays below samples, the unsigned subtraction cannot wrap.
        double envelope = std::min(1.0, std::min(i, samples - i) / 400.0);
        auto v = static_cast<std::int16_t>(8000.0 * envelope * std::sin(2.0 * M_PI * hertz * i / rate));
        // The cast keeps the two's complement bits, so a negative sample is stored correctly: -2
        // becomes FE FF.
        put16(s, static_cast<std::uint16_t>(v));
    }
    return s;
}

// Nothing is rolled back when a step throws. A folder left partly filled is then refused by the
// check below on the next run, until it is emptied.
void provisionDemoMachine(const DemoOptions& o) {
    std::error_code ec;
    // A missing folder passes. If its contents cannot be read, is_empty returns false and the
    // folder is refused as well.
    if (fs::exists(o.machineDir, ec) && !fs::is_empty(o.machineDir, ec)) {
        throw std::runtime_error(o.machineDir.string() + " exists and is not empty");
    }
    fs::create_directories(o.machineDir);
    const fs::path c = o.machineDir / "drive_c";
    const fs::path d = o.machineDir / "drive_d";
    fs::create_directories(c / "Windows" / "Temp");
    // The folder that kBackupTarget names on drive D.
    fs::create_directories(d / "KovraBackup");
    writeFile(o.machineDir / "machine.ini", machineIni());

    writeHostFiles(c);
    if (!o.programDir.empty()) {
        // Must match kProgramFolder, the Windows name of the same place.
        copyProgramFolder(o.programDir, c / "Program Files" / "Tarnwick" / "Ravenhold");
    }

    // Reads the machine.ini written above, so it cannot move ahead of that step.
    auto config = platform::MachineConfig::load(o.machineDir);
    auto registry = platform::makeHiveRegistry(config);
    registry->update([](platform::Registry& r) { writeRegistry(r); });
    platform::sql::createDemoHostDatabases(o.machineDir);
    writeCertificates(config);
    writeDemoMailStore(o.machineDir / kMailStoreFolder);
}

} // namespace provision
