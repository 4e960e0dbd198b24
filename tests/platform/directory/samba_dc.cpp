/*
 * Runs a private Samba domain controller for directory tests and puts a fixed set of accounts,
 * groups and schema classes into it. The shared instance is built once per program: its
 * constructor makes a temporary folder, claims a loopback address, copies a provisioned template,
 * starts the DC and fills it over LDAP, in that order, since each step uses what the one before
 * left in the members. After that, tests change and read the directory through Samba's
 * command-line tools, which run() starts with the Administrator's password in their environment.
 * Failures are thrown as exceptions that carry the tool's output, and stop() undoes whatever part
 * of the set-up was reached.
 */
#include "tests/platform/directory/samba_dc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Full paths throughout, because run() and start() use exec calls that do not search PATH.
constexpr const char* kSamba = "/usr/sbin/samba";
// Changes with anything that changes what the template holds.
constexpr const char* kTemplateVersion = "1";
constexpr const char* kSambaTool = "/usr/bin/samba-tool";
constexpr const char* kLdbAdd = "/usr/bin/ldbadd";
constexpr const char* kLdbModify = "/usr/bin/ldbmodify";
constexpr const char* kLdbDelete = "/usr/bin/ldbdel";
constexpr const char* kLdbSearch = "/usr/bin/ldbsearch";

// The default status of -1 matches no exit code, so a caller that tests for 0 treats an abnormal
// end as a failure.
struct CommandResult {
    int status = -1; // exit code, or -1 for a signal or a time-out
    std::string output;
};

// Runs a program (no shell) with `input` on its standard input; standard output and error together.
// Killed after `timeout`.
CommandResult run(const std::vector<std::string>& argv, std::string_view input = "",
                  const std::vector<std::string>& extraEnv = {}, std::chrono::seconds timeout = 180s) {
    int out[2], in[2];
    // With O_CLOEXEC the pipe ends vanish at exec; the copies dup2 makes on 0, 1 and 2 do not
    // carry the flag and stay. Without it the tool would hold the write end of its own input and
    // never see end of file.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env;
    // The environment and both pointer arrays are built before the fork, so the child has nothing
    // to allocate and goes straight to exec.
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    for (const auto& e : extraEnv) {
        env.push_back(e);
    }
    // These arrays hold pointers into the strings of argv and env. Neither vector may grow or
    // change from here until execve, or the pointers would dangle.
    std::vector<char*> args, envp;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execve(args[0], args.data(), envp.data());
        // Reached when execve fails. _exit skips the parent's exit handlers and buffered output,
        // which the child inherited; the caller sees status 127.
        _exit(127);
    }
    // The parent must drop its copy of the write end, or read() below would not report end of file
    // after the tool has ended.
    close(out[1]);
    close(in[0]);
    // A tool that ends without reading its input must not end the test program with SIGPIPE: the
    // write then fails with EPIPE and the tool's own exit status tells what happened.
    signal(SIGPIPE, SIG_IGN);
    // Small inputs fit the pipe; write them whole and close.
    std::size_t written = 0;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped. An
    // error ends it quietly; the tool's status then decides.
    while (written < input.size()) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Gives the tool end of file; those that read LDIF or a password from standard input would
    // otherwise go on waiting.
    close(in[1]);
    CommandResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // SIGKILL cannot be caught, so the waitpid below returns, and a death by signal
            // becomes status -1. Output gathered so far is kept, with a note added.
            kill(pid, SIGKILL);
            result.output += "\n[killed after time-out]";
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 means the time left ran out in silence; the next pass finds nothing left
        // and kills the tool.
        if (r <= 0) {
            continue;
        }
        ssize_t n = read(out[0], buffer, sizeof buffer);
        // End of file comes once the write end is closed in each process that held it, normally
        // when the tool exits.
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    // Reaps the child, so that no zombie stays behind, and fetches the exit status.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Twenty characters: "Rv-", 14 random ones and "7x!". The fixed parts guarantee upper case, lower
// case, a digit and punctuation whatever the random part holds, as password complexity rules ask.
// All are ASCII, which unicodePwd() needs, and none is a quote or a line break, so the password
// fits into LDIF and one-line files unescaped.
std::string randomPassword() {
    static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device rd;
    std::string p = "Rv-";
    for (int i = 0; i < 14; ++i) {
        // The -1 leaves out the string's closing zero byte. The alphabet has no I, O, l, 0 or 1,
        // which are easily confused when read.
        p += kChars[rd() % (sizeof kChars - 1)];
    }
    return p + "7x!";
}

std::string base64(const std::string& bytes) {
    static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, because size - 2 would wrap round to a huge
    // number for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += kTable[v & 63];
    }
    // One byte left over gives two characters and two pads: 0x4D splits into 010011 and 010000,
    // that is 19 and 16, so "TQ==".
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left over give three characters and one pad: 0x22 0x00 splits into 8, 32 and
        // 0, so "IgA=".
        unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// unicodePwd: the password in double quotes, UTF-16LE, base64 (ASCII passwords only).
std::string unicodePwd(const std::string& password) {
    std::string quoted = "\"" + password + "\"";
    std::string utf16;
    // An ASCII character in UTF-16LE is its own byte followed by zero. A 20-character password
    // becomes 22 characters with the quotes, 44 bytes, and 60 characters of base64.
    for (char c : quoted) {
        utf16 += c;
        utf16 += '\0';
    }
    return base64(utf16);
}

// Returns the end of a log for an error message. A missing or unreadable file gives an empty
// string, so the report itself does not fail.
std::string tail(const fs::path& file, std::size_t lines = 40) {
    std::ifstream in(file);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    std::string out;
    // The comparison comes before the subtraction to keep it from wrapping: 50 lines start at
    // index 10, 12 lines at index 0.
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        out += all[i] + "\n";
    }
    return out;
}

// A simple bind and a rootDSE read: whether the DC answers.
bool ldapAnswers(const std::string& host, const std::string& who, const std::string& password) {
    LDAP* ld = nullptr;
    std::string url = "ldap://" + host + ":389";
    // This only sets up the handle; the connection is made by the bind below, so a server that is
    // still down shows up there.
    if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS) {
        return false;
    }
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Two seconds each for connecting and for the reply, so that a DC which accepts connections
    // but does not answer yet cannot hold up the polling loop in start().
    timeval tv{2, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
    berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    int rc = ldap_sasl_bind_s(ld, who.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    // Frees the handle and closes the connection, also when the bind failed; start() may call this
    // function hundreds of times.
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return rc == LDAP_SUCCESS;
}

// The lines of LDIF output with continuation lines (starting with one blank) joined.
std::vector<std::string> unfold(const std::string& ldif) {
    std::vector<std::string> lines;
    std::istringstream in(ldif);
    for (std::string line; std::getline(in, line);) {
        // Exactly one blank is removed, since further blanks belong to the value: "objectSid:
        // S-1-5" followed by " -21" gives "objectSid: S-1-5-21". A blank-led first line has
        // nothing to join and is kept as it is.
        if (!line.empty() && line.front() == ' ' && !lines.empty()) {
            lines.back() += line.substr(1);
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

// Searches all records of the output and returns the first match, or an empty string. The prefix
// includes ": ", so a longer attribute name does not match, nor does a base64 value, which LDIF
// writes with two colons.
std::string firstValue(const std::string& ldif, const std::string& attribute) {
    std::string prefix = attribute + ": ";
    for (const auto& line : unfold(ldif)) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

// Folders of test programs that died without removing their DC (the DC itself ended with them).
void removeAbandonedFolders() {
    // With an error code the iterator does not throw when the temporary folder cannot be opened;
    // the loop then has nothing to visit.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        if (entry.path().filename().string().rfind("ravenhold-samba-dc-", 0) != 0) {
            continue;
        }
        std::ifstream in(entry.path() / "owner.pid");
        long pid = 0;
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it gone; EPERM means it lives under another user. A folder without a readable number
        // stays, as its owner may be just about to write it. Requiring pid > 0 matters because
        // kill() takes zero and negative numbers as process groups.
        if (in >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

// Holds the one DC of this program. Being a static local, it is destroyed at normal program exit,
// which runs stop() through the destructor.
std::unique_ptr<SambaDc>& instance() {
    static std::unique_ptr<SambaDc> dc;
    return dc;
}

} // namespace

// An empty string means the tests can run; anything else is the text to show for skipping them.
std::string SambaDc::skipReason() {
    if (access(kSamba, X_OK) != 0 || access(kSambaTool, X_OK) != 0) {
        return "SAMBA IS NOT INSTALLED (no samba / samba-tool): directory integration tests are SKIPPED. "
               "Run scripts/setup.sh to install Samba's AD DC.";
    }
    return {};
}

// Starts the DC on the first call and returns the same one afterwards. A failed start is
// remembered, so later calls throw the same message at once instead of going through the long
// set-up again.
SambaDc& SambaDc::shared() {
    static std::string failure;
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    if (!instance()) {
        try {
            // If the constructor throws, reset() is not reached and instance() stays empty.
            instance().reset(new SambaDc());
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
    }
    return *instance();
}

// Names, passwords and DNs are settled here; the last field of each account, its SID, stays empty
// until populate() reads it from the running DC.
SambaDc::SambaDc() {
    administrator_ = {"Administrator", randomPassword(), "CN=Administrator,CN=Users," + baseDn_, ""};
    plainUser_ = {"vorn.user", randomPassword(), "CN=vorn.user,CN=Users," + baseDn_, ""};
    adminUser_ = {"vorn.admin", randomPassword(), "CN=vorn.admin,CN=Users," + baseDn_, ""};
    groupUser_ = {"vorn.grouped", randomPassword(), "CN=vorn.grouped,CN=Users," + baseDn_, ""};
    principalUser_ = {"vorn.principal", randomPassword(), "CN=vorn.principal,CN=Users," + baseDn_, ""};
    try {
        char pattern[] = "ravenhold-samba-dc-XXXXXX";
        fs::path templ = fs::temp_directory_path() / pattern;
        std::string buffer = templ.string();
        // mkdtemp replaces the X characters in place, so buffer holds the real folder name
        // afterwards.
        if (!mkdtemp(buffer.data())) {
            throw std::runtime_error("cannot create a temporary folder for the DC");
        }
        // Recorded at once, because stop() removes the folder only if dir_ is set.
        dir_ = buffer;
        // Written before old folders are cleared, so that other test programs doing the same find
        // a living owner for this one.
        std::ofstream(dir_ / "owner.pid") << getpid() << "\n";
        removeAbandonedFolders();
        provision();
        start();
        populate();
    } catch (...) {
        // C++ does not run the destructor of an object whose constructor threw, so the process,
        // folder and address lock are released here.
        stop();
        throw;
    }
}

SambaDc::~SambaDc() {
    stop();
}

// Works from any stage of the set-up and may run twice: each resource is checked before release
// and its member is reset afterwards. The order matters, with the process first, then its folder,
// then the address lock.
void SambaDc::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Up to 100 polls 50 ms apart, so about five seconds for an orderly end before SIGKILL.
        // WNOHANG lets the loop look without blocking, and a successful look also reaps the
        // process.
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (stdinPipe_ >= 0) {
        close(stdinPipe_);
        stdinPipe_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // Comes after the process is gone, since a running DC still writes its database and log
        // there. The error code keeps this from throwing, which a destructor must not do.
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
    if (lockFd_ >= 0) {
        // Removed while still held, so that the temporary folder does not collect them.
        std::error_code ec;
        fs::remove(lockPath_, ec);
        close(lockFd_);
        lockFd_ = -1;
    }
}

// Claims an address, makes sure a template exists, copies it into dir_ and adapts the copy. It
// leaves host_, lockFd_ and lockPath_ set for start() and stop().
void SambaDc::provision() {
    // A loopback address of our own with port 389 free, claimed by a lock file while the DC runs.
    int start = 20 + static_cast<int>(getpid() % 200);
    for (int i = 0; i < 230 && host_.empty(); ++i) {
        int n = 2 + (start + i) % 250;
        std::string candidate = "127.0.0." + std::to_string(n);
        fs::path lock = fs::temp_directory_path() / ("ravenhold-samba-" + candidate + ".lock");
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            continue;
        }
        // LOCK_NB moves on to the next address when another test program holds this one. The
        // kernel drops the lock when its holder dies, so a leftover lock file does not block the
        // address.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(389);
        inet_pton(AF_INET, candidate.c_str(), &addr.sin_addr);
        // The lock only speaks for programs that use these lock files; a trial bind finds any
        // other server on the port. It also fails on each address if this process may not bind
        // ports below 1024, which ends in the exception below.
        bool free = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(s);
        if (!free) {
            close(fd);
            continue;
        }
        host_ = candidate;
        // The descriptor stays open, because closing it would give up the claim; stop() closes it.
        lockFd_ = fd;
        lockPath_ = lock;
    }
    if (host_.empty()) {
        throw std::runtime_error("no loopback address with a free port 389 for the test DC");
    }

    // Provisioning takes half a minute or more; the provisioned database is kept as a template that
    // every test program copies (it holds no address and no path but in smb.conf).
    // The template's name holds Samba's version, so that an upgraded Samba provisions afresh.
    std::string version = run({kSamba, "-V"}, "", {}, 60s).output;
    // Makes the version output fit for a file name: "Version X.Y" with a line break becomes
    // "Version_X.Y_", and the loop below trims the trailing underscore.
    for (char& c : version) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') {
            c = '_';
        }
    }
    while (!version.empty() && version.back() == '_') {
        version.pop_back();
    }
    fs::path templ = fs::temp_directory_path() /
                     ("ravenhold-samba-template-" + std::string(kTemplateVersion) + "-" + version);
    {
        // The lock file lies beside the template, not inside it, because provisionTemplate()
        // deletes the whole template folder.
        fs::path lockPath = templ.string() + ".lock";
        int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // This lock waits, unlike the address lock: one program provisions while the others queue,
        // then find the template ready. It is held during the copy too, so no one rebuilds the
        // template meanwhile.
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock the DC template");
        }
        // Closing the descriptor releases the lock, also when provisioning or copying throws.
        struct Unlock {
            int fd;
            ~Unlock() { close(fd); }
        } unlock{lock};
        // The marker is written last, so a template left half made by an interrupted run is built
        // again.
        if (!fs::exists(templ / "complete")) {
            provisionTemplate(templ);
        }
        fs::copy(templ, dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove(dir_ / "complete");
    }
    // The copy's own paths, address and Administrator password.
    fs::path conf = dir_ / "etc" / "smb.conf";
    std::string s;
    {
        std::ifstream in(conf);
        std::stringstream text;
        text << in.rdbuf();
        s = text.str();
    }
    // The search resumes at the place just replaced. That ends because the new path does not
    // contain the template's path; a folder naming scheme where it did would loop for ever.
    for (std::size_t pos = s.find(templ.string()); pos != std::string::npos;
         pos = s.find(templ.string(), pos)) {
        s.replace(pos, templ.string().size(), dir_.string());
    }
    auto iface = s.find("\tinterfaces = ");
    if (iface == std::string::npos) {
        throw std::runtime_error("the DC template's smb.conf has no interfaces line");
    }
    // Replaces up to but not including the line break, so the following setting stays on its own
    // line.
    s.replace(iface, s.find('\n', iface) - iface, "\tinterfaces = " + host_ + "/8");
    std::ofstream(conf, std::ios::trunc) << s;
    // Works on the database file directly, which needs no login and is possible because the DC is
    // not running yet. The template's own Administrator password was random and not kept, so
    // start() could not log in without this step. The double colon marks a base64 value in LDIF.
    CommandResult r =
        run({kLdbModify, "-H", (dir_ / "private" / "sam.ldb").string()},
            "dn: " + administrator_.dn + "\nchangetype: modify\nreplace: unicodePwd\nunicodePwd:: " +
                unicodePwd(administrator_.password) + "\n");
    if (r.status != 0) {
        throw std::runtime_error("cannot set the test DC's Administrator password:\n" + r.output);
    }
}

// Must be called with the template lock held, as it deletes and rebuilds a folder that other test
// programs copy from.
void SambaDc::provisionTemplate(const std::filesystem::path& templ) {
    std::error_code ec;
    fs::remove_all(templ, ec);
    fs::create_directories(templ);
    fs::path empty = templ / "empty.conf";
    // An empty settings file keeps the machine's own smb.conf from influencing the provisioning.
    std::ofstream(empty).close();
    std::string d = templ.string();
    // The run, log and socket folders are placed under the template's path, so that provision()
    // can redirect them all by replacing that one path in smb.conf.
    CommandResult r =
        run({kSambaTool, "domain", "provision", "-s", empty.string(), "--realm=RAVEN.TEST",
             "--domain=" + netbios_, "--server-role=dc", "--dns-backend=NONE", "--host-name=DC1",
             "--targetdir=" + d, "--adminpass=" + randomPassword(), "--option=interfaces=127.0.0.1/8",
             "--option=bind interfaces only=yes", "--option=pid directory=" + d + "/run",
             "--option=ncalrpc dir=" + d + "/run/ncalrpc",
             "--option=winbindd socket directory=" + d + "/run/winbindd",
             "--option=log file=" + d + "/log.%m", "--option=dsdb:schema update allowed=true"});
    if (r.status != 0) {
        throw std::runtime_error("samba-tool domain provision failed:\n" + r.output);
    }
    // Provisioning drops settings it does not know from the written smb.conf: simple binds over plain
    // LDAP on loopback, and only the services the tests use.
    fs::path conf = templ / "etc" / "smb.conf";
    std::string s;
    {
        std::ifstream in(conf);
        std::stringstream text;
        text << in.rdbuf();
        s = text.str();
    }
    auto pos = s.find("[global]\n");
    if (pos == std::string::npos) {
        throw std::runtime_error("provisioned smb.conf has no [global] section");
    }
    // The 9 is the length of "[global]" plus its line break, so the settings land as the first
    // lines of that section.
    s.insert(pos + 9, "\tldap server require strong auth = no\n\ttls enabled = no\n"
                      "\tserver services = ldap, cldap, kdc\n\tdns proxy = no\n");
    std::ofstream(conf, std::ios::trunc) << s;
    fs::remove(empty);
    // Must remain the last step: the marker tells provision() that everything before it succeeded.
    std::ofstream(templ / "complete").close();
}

// Needs the adapted smb.conf, the address and the password from provision(). Returns once the DC
// accepts the Administrator's login, and throws if it ends early or takes over 120 seconds.
void SambaDc::start() {
    int in[2];
    // O_CLOEXEC keeps the write end out of the tools that run() starts later; a copy held there
    // would keep the DC's input open after this program ended.
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    fs::path conf = dir_ / "etc" / "smb.conf";
    fs::path log = dir_ / "samba.out";
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Interactive mode ends the DC when its standard input closes: when this program ends, however.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in[0], 0);
        // Without a log file the DC still starts and writes to this program's own output.
        if (logFd >= 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
        }
        execl(kSamba, kSamba, "-i", "-s", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // Kept open for the DC's whole life, since closing it ends the DC.
    stdinPipe_ = in[1];
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + 120s;
    std::string who = administrator_.name + "@" + dnsDomain_;
    // A login is a stronger test than an open port: it also shows that the database is loaded and
    // the new password works.
    while (!ldapAnswers(host_, who, administrator_.password)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is already reaped, so its number may be reused; clearing it keeps stop()
            // from signalling a stranger.
            pid_ = -1;
            throw std::runtime_error("the test DC ended while starting; its output:\n" + tail(log));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the test DC did not answer LDAP on " + host_ +
                                     ":389 within 120 s; its output:\n" + tail(log));
        }
        std::this_thread::sleep_for(250ms);
    }
}

// Adds the records of an LDIF text over LDAP, so the DC must be running. The password travels in
// the environment, as command-line arguments can be read by other users in the process list.
void SambaDc::ldbAdd(std::string_view ldif) {
    CommandResult r = run({kLdbAdd, "-H", "ldap://" + host_, "-U", netbios_ + "\\" + administrator_.name},
                          ldif, {"PASSWD=" + administrator_.password});
    if (r.status != 0) {
        throw std::runtime_error("ldbadd failed:\n" + r.output + "\nLDIF:\n" + std::string(ldif));
    }
}

// Same login as ldbAdd(). The optional controls are passed on as one argument; an empty text sends
// none.
void SambaDc::ldbModify(std::string_view ldif, std::string_view controls) {
    std::vector<std::string> argv{kLdbModify, "-H", "ldap://" + host_, "-U",
                                  netbios_ + "\\" + administrator_.name};
    if (!controls.empty()) {
        argv.push_back("--controls=" + std::string(controls));
    }
    CommandResult r = run(argv, ldif, {"PASSWD=" + administrator_.password});
    if (r.status != 0) {
        throw std::runtime_error("ldbmodify failed:\n" + r.output + "\nLDIF:\n" + std::string(ldif));
    }
}

// Deletes the entry together with everything below it, and throws if the tool reports a failure.
void SambaDc::ldbDelete(std::string_view dn) {
    CommandResult r = run({kLdbDelete, "-H", "ldap://" + host_, "-U", netbios_ + "\\" + administrator_.name,
                           "--recursive", std::string(dn)},
                          "", {"PASSWD=" + administrator_.password});
    if (r.status != 0) {
        throw std::runtime_error("ldbdel failed:\n" + r.output);
    }
}

// Returns the raw LDIF, in which long values may be folded over several lines; callers join them
// with unfold() or firstValue().
std::string SambaDc::ldbSearch(std::string_view base, std::string_view scope, std::string_view filter,
                               std::string_view attributes, std::string_view controls) {
    std::vector<std::string> argv{
        kLdbSearch,        "-H", "ldap://" + host_, "-U", netbios_ + "\\" + administrator_.name, "-b",
        std::string(base), "-s", std::string(scope)};
    if (!controls.empty()) {
        argv.push_back("--controls=" + std::string(controls));
    }
    argv.push_back(std::string(filter));
    std::istringstream attrs{std::string(attributes)};
    // Attribute names are separated by blanks and become one argument each, after the filter as
    // the tool expects. With none given, the tool returns its default set.
    for (std::string a; attrs >> a;) {
        argv.push_back(a);
    }
    CommandResult r = run(argv, "", {"PASSWD=" + administrator_.password});
    if (r.status != 0) {
        throw std::runtime_error("ldbsearch failed:\n" + r.output);
    }
    return r.output;
}

std::string SambaDc::sddlOf(std::string_view dn) {
    // ldbsearch shows the descriptor as SDDL unless asked for the raw value.
    std::string out = ldbSearch(dn, "base", "(objectClass=*)", "nTSecurityDescriptor", "sd_flags:1:7");
    // Descriptors are often long enough to be folded, and firstValue() joins them. An entry
    // without a visible descriptor gives an empty string.
    return firstValue(out, "nTSecurityDescriptor");
}

std::string SambaDc::guidOf(std::string_view dn) {
    return firstValue(ldbSearch(dn, "base", "(objectClass=*)", "objectGUID"), "objectGUID");
}

// Writes the account's password to secretFile and returns the settings text that points to it. The
// extra text comes last, so its lines belong to [directory] unless it opens a section of its own.
std::string SambaDc::directoryIni(const SambaAccount& account, const fs::path& secretFile,
                                  std::string_view extra) const {
    {
        int fd = open(secretFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot write the secret file");
        }
        // The mode given to open() counts only when the file is created; this narrows the rights
        // of one that already existed, before the password goes in.
        fchmod(fd, 0600);
        std::string line = account.password + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            close(fd);
            throw std::runtime_error("cannot write the secret file");
        }
        close(fd);
    }
    std::string ini = "[directory]\nserver = " + host_ + ":389\ndns_domain = " + dnsDomain_ +
                      "\nnetbios_domain = " + netbios_ + "\naccount = " + account.name +
                      "\nsecret_file = " + secretFile.string() + "\n";
    ini += extra;
    if (!extra.empty() && extra.back() != '\n') {
        ini += "\n";
    }
    return ini;
}

// Fetches a Kerberos ticket into a cache file of the caller's choice. The settings name this DC as
// the KDC and switch DNS lookups off, so neither the machine's Kerberos set-up nor its name
// service plays a part. The password goes in on standard input.
void SambaDc::kinit(const SambaAccount& account, const fs::path& krb5Conf, const fs::path& ccache) const {
    std::ofstream(krb5Conf)
        << "[libdefaults]\n\tdefault_realm = RAVEN.TEST\n\tdns_lookup_kdc = false\n"
           "\tdns_lookup_realm = false\n\trdns = false\n\tdns_canonicalize_hostname = false\n"
           "[realms]\n\tRAVEN.TEST = {\n\t\tkdc = "
        << host_ << "\n\t}\n";
    CommandResult r = run({"/usr/bin/kinit", account.name + "@RAVEN.TEST"}, account.password + "\n",
                          {"KRB5_CONFIG=" + krb5Conf.string(), "KRB5CCNAME=FILE:" + ccache.string()}, 60s);
    if (r.status != 0) {
        throw std::runtime_error("kinit failed:\n" + r.output);
    }
}

// Creates a store with the given access rights and returns its DN. It relies on the class and the
// organizational unit that populate() sets up.
std::string SambaDc::createMailStore(std::string_view cn, std::string_view sddl) {
    std::string dn = "CN=" + std::string(cn) + "," + storesOu();
    // An earlier store of that name goes first.
    run({kLdbDelete, "-H", "ldap://" + host_, "-U", netbios_ + "\\" + administrator_.name, dn}, "",
        {"PASSWD=" + administrator_.password});
    ldbAdd("dn: " + dn + "\nobjectClass: msExchPrivateMDB\n");
    std::string full(sddl);
    // A text without an owner gets Domain Admins as owner and group: "D:(A;;RP;;;AU)" becomes
    // "O:DAG:DAD:(A;;RP;;;AU)".
    if (full.rfind("O:", 0) != 0) {
        full = "O:DAG:DA" + full;
    }
    // A second step replaces the default descriptor the class gave the new object. It sends the
    // same sd_flags control that sddlOf() reads with, so both deal with the same parts of the
    // descriptor.
    ldbModify("dn: " + dn +
                  "\nchangetype: modify\nreplace: nTSecurityDescriptor\nnTSecurityDescriptor: " + full + "\n",
              "sd_flags:1:7");
    return dn;
}

// Order matters here: classes before the stores that use them, accounts before the memberships
// that name them, and SIDs last, since the DC assigns them on creation.
void SambaDc::populate() {
    const std::string schema = schemaDn();
    // The two mail-store classes; Authenticated Users may read their objects by default.
    const std::string defaultSd = "D:(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;DA)(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;SY)"
                                  "(A;;RPLCLORC;;;AU)";
    ldbAdd("dn: CN=ms-Exch-MDB," + schema +
           "\nobjectClass: classSchema\ncn: ms-Exch-MDB\nlDAPDisplayName: msExchMDB\n"
           "governsID: 1.3.6.1.4.1.7165.4.255.77.1\nsubClassOf: top\nobjectClassCategory: 1\n"
           "rDNAttID: cn\npossSuperiors: container\npossSuperiors: organizationalUnit\n"
           "defaultSecurityDescriptor: " +
           defaultSd + "\n");
    // Makes the DC load the new class at once; the next one names msExchMDB as its parent and
    // would be refused if that were still unknown.
    ldbModify("dn:\nchangetype: modify\nadd: schemaUpdateNow\nschemaUpdateNow: 1\n");
    ldbAdd("dn: CN=ms-Exch-Private-MDB," + schema +
           "\nobjectClass: classSchema\ncn: ms-Exch-Private-MDB\nlDAPDisplayName: msExchPrivateMDB\n"
           "governsID: 1.3.6.1.4.1.7165.4.255.77.2\nsubClassOf: msExchMDB\nobjectClassCategory: 1\n"
           "rDNAttID: cn\npossSuperiors: container\npossSuperiors: organizationalUnit\n"
           "defaultSecurityDescriptor: " +
           defaultSd + "\n");
    // Loaded again, so that createMailStore() can use msExchPrivateMDB straight away.
    ldbModify("dn:\nchangetype: modify\nadd: schemaUpdateNow\nschemaUpdateNow: 1\n");

    // Builds one LDIF record. The closing line break leaves an empty line, which separates
    // records, so the results can simply be joined; extra must end its own line.
    auto user = [](const SambaAccount& a, const std::string& extra = "") {
        return "dn: " + a.dn + "\nobjectClass: user\nsAMAccountName: " + a.name +
               "\nuserAccountControl: 66048\nunicodePwd:: " + unicodePwd(a.password) + "\n" + extra + "\n";
    };
    ldbAdd(user(plainUser_) + user(adminUser_) + user(groupUser_) +
           user(principalUser_, "userPrincipalName: " + principalName() + "\n") +
           "dn: " + operatorsGroupDn() +
           "\nobjectClass: group\nsAMAccountName: Vorn Operators\ngroupType: -2147483646\n\n"
           "dn: " +
           storesOu() + "\nobjectClass: organizationalUnit\n");
    // Two changes in one LDIF text, parted by an empty line. Domain Admins exists from
    // provisioning, the operators group from the step above.
    ldbModify("dn: CN=Domain Admins,CN=Users," + baseDn_ + "\nchangetype: modify\nadd: member\nmember: " +
              adminUser_.dn + "\n\ndn: " + operatorsGroupDn() +
              "\nchangetype: modify\nadd: member\nmember: " + groupUser_.dn + "\n");

    // GSSAPI clients name the DC by the address they reach it at.
    ldbModify("dn: CN=DC1,OU=Domain Controllers," + baseDn_ +
              "\nchangetype: modify\nadd: servicePrincipalName\nservicePrincipalName: ldap/" + host_ + "\n");

    // One search fetches all SIDs; "vorn.*" matches the four test users by their common prefix.
    std::string sids = ldbSearch(baseDn_, "sub",
                                 "(|(sAMAccountName=Administrator)(sAMAccountName=vorn.*)"
                                 "(sAMAccountName=Vorn Operators))",
                                 "sAMAccountName objectSid");
    // One record per object; its attributes in any order.
    std::string name, sid;
    // Files the record collected so far under its account and clears both fields, so that no value
    // slips into the next record. With an empty name, as on the first "dn: " line, nothing
    // matches.
    auto take = [&] {
        for (SambaAccount* a : {&administrator_, &plainUser_, &adminUser_, &groupUser_, &principalUser_}) {
            if (a->name == name) {
                a->sid = sid;
            }
        }
        if (name == "Vorn Operators") {
            operatorsSid_ = sid;
        }
        name.clear();
        sid.clear();
    };
    for (const auto& line : unfold(sids)) {
        if (line.rfind("dn: ", 0) == 0) {
            take();
        } else if (line.rfind("sAMAccountName: ", 0) == 0) {
            // 16 is the length of "sAMAccountName: ", as 11 below is that of "objectSid: ".
            name = line.substr(16);
        } else if (line.rfind("objectSid: ", 0) == 0) {
            sid = line.substr(11);
        }
    }
    // No further "dn: " line follows the last record, so it is filed here.
    take();
    if (administrator_.sid.size() > 4) {
        // An account's SID is the domain's SID plus one last number: S-1-5-21-1-2-3-500 gives
        // S-1-5-21-1-2-3.
        domainSid_ = administrator_.sid.substr(0, administrator_.sid.rfind('-'));
    }
    // A missing SID stops the set-up here, with the search output in the message, rather than
    // surfacing later as a puzzling test failure.
    for (const SambaAccount* a : {&administrator_, &plainUser_, &adminUser_, &groupUser_, &principalUser_}) {
        if (a->sid.empty()) {
            throw std::runtime_error("the test DC has no objectSid for " + a->name + ":\n" + sids);
        }
    }
}

} // namespace testing_support
