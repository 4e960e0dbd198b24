// The rights check and grant against a real directory: the throw-away Samba AD DC, with mail-store
// objects whose security descriptors each case sets. The tests run as root, so the account's token
// holds BUILTIN\Administrators as a local administrator's does; RestrictTrusteeToken has to take it
// out again for accounts that are not in the domain's built-in Administrators group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "MailStoreRights/Vorn/VornHandler.h"
#include "MailStoreRights/Vorn/VornRights.h"
#include "platform/directory/directory.h"
#include "platform/machine.h"
#include "platform/process/processes.h"
#include "samba_dc.h"
#include "tests/support/connection_recorder.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_machine.h"
#include "tests/vorn/vorn_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::SambaAccount;
using testing_support::SambaDc;
using vorn_test::EntryText;
using vorn_test::SplitCrLf;

// The rights as the directory's configuration names them; the tool itself looks them up by name.
constexpr const char* kSendAs = "ab721a54-1e2f-11d0-9819-00aa0040529b";
constexpr const char* kReceiveAs = "ab721a56-1e2f-11d0-9819-00aa0040529b";
// Every store lets authenticated users read it, so that the account can bind it.
constexpr const char* kRead = "(A;;RPLCLORC;;;AU)";

std::string Allow(const char* right, const std::string& sid) {
    return std::string("(OA;;CR;") + right + ";;" + sid + ")";
}
std::string Deny(const char* right, const std::string& sid) {
    return std::string("(OD;;CR;") + right + ";;" + sid + ")";
}

// Runs a program (no shell) and returns its standard output and error.
std::string RunTool(const std::vector<std::string>& argv, const std::string& password) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back("PASSWD=" + password);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return output;
}

// How often `needle` occurs in `text`, without regard to letter case.
int Occurrences(std::string text, std::string needle) {
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    std::transform(needle.begin(), needle.end(), needle.begin(), ::tolower);
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

class VornDc : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = SambaDc::skipReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        dc_ = &SambaDc::shared();
    }

    // A machine that runs as `account`, with its trace log open.
    struct Run {
        testing_support::TempMachine temp;
        std::unique_ptr<platform::Machine> machine;
        std::unique_ptr<vorn::CVornLog> log;
        std::unique_ptr<platform::directory::Directory> directory;
        // Over `directory` when the run injects directory faults.
        std::unique_ptr<testing_support::FaultyDirectory> faulty;
        std::unique_ptr<vorn::VornProcessSecurity> security;
        std::unique_ptr<vorn::CVornRights> rights;

        explicit Run(std::string ini) : temp(ini) {}
        ~Run() {
            rights.reset();
            vorn::CVornLog::SetCurrent(nullptr);
        }
        std::vector<std::string> entries() const {
            std::vector<std::string> texts;
            for (const std::string& line : SplitCrLf(temp.readFile("drive_c/VORNLOG.TXT"))) {
                texts.push_back(EntryText(line));
            }
            return texts;
        }
        bool traced(const std::string& text) const {
            const auto e = entries();
            return std::find(e.begin(), e.end(), text) != e.end();
        }
        std::string trace() const { return temp.readFile("drive_c/VORNLOG.TXT"); }
    };

    std::string machineIni(const SambaAccount& account, const fs::path& secret) const {
        return "[clock]\nfixed = 2008-12-03 15:45:07\n" + dc_->directoryIni(account, secret);
    }

    // With a plan, every directory call of the run passes through it.
    std::unique_ptr<Run> runAs(const SambaAccount& account, testing_support::FaultPlan* plan = nullptr) {
        secrets_.push_back(std::make_unique<testing_support::TempDir>());
        auto run = std::make_unique<Run>(machineIni(account, secrets_.back()->path() / "secret"));
        run->machine = platform::Machine::open(run->temp.dir(), run->temp.driveC());
        run->log = std::make_unique<vorn::CVornLog>(run->machine->files(), run->machine->clock());
        vorn::CVornLog::SetCurrent(run->log.get());
        run->log->Open("C:\\VORNLOG.TXT");
        run->directory = platform::directory::makeDirectory(run->machine->config());
        platform::directory::Directory* directory = run->directory.get();
        if (plan != nullptr) {
            run->faulty = std::make_unique<testing_support::FaultyDirectory>(*directory, *plan);
            directory = run->faulty.get();
        }
        run->security = std::make_unique<vorn::VornProcessSecurity>(*directory);
        run->rights = std::make_unique<vorn::CVornRights>(*directory, *run->security);
        return run;
    }

    // Checks `line` as `account`: the status and the answer.
    struct Outcome {
        vorn::HRESULT status;
        bool granted;
    };
    Outcome check(Run& run, const std::string& line) {
        Outcome o{vorn::E_UNEXPECTED, true};
        o.status = run.rights->CheckRights(line, o.granted);
        return o;
    }
    Outcome grant(Run& run, const std::string& line) {
        Outcome o{vorn::E_UNEXPECTED, true};
        o.status = run.rights->GrantRights(line, o.granted);
        return o;
    }

    std::string store(const std::string& cn, const std::string& dacl) {
        return dc_->createMailStore(cn, "D:" + std::string(kRead) + dacl);
    }

    SambaDc* dc_ = nullptr;
    std::vector<std::unique_ptr<testing_support::TempDir>> secrets_;
};

TEST_F(VornDc, CheckAnswers) {
    const std::string user = dc_->plainUser().sid;
    struct Case {
        const char* name;
        std::string dacl;
        bool granted;
    };
    const Case cases[] = {
        {"both rights", Allow(kSendAs, user) + Allow(kReceiveAs, user), true},
        {"only Receive-As", Allow(kReceiveAs, user), false},
        {"only Send-As", Allow(kSendAs, user), false},
        {"full control", "(A;;CR;;;" + user + ")", true},
        {"rights through a group", Allow(kSendAs, dc_->operatorsGroupSid()) + Allow(kReceiveAs, user), false},
        {"deny before the allows", Deny(kSendAs, user) + Allow(kSendAs, user) + Allow(kReceiveAs, user),
         false},
        {"deny after the allows", Allow(kSendAs, user) + Allow(kReceiveAs, user) + Deny(kSendAs, user), true},
        {"deny for Everyone first", Deny(kReceiveAs, "WD") + "(A;;CR;;;" + user + ")", false},
        // The account is a local administrator (root) but not in the domain's built-in group.
        {"only through BUILTIN\\Administrators", Allow(kSendAs, "BA") + Allow(kReceiveAs, "BA"), false},
        {"deny for BUILTIN\\Administrators",
         Deny(kSendAs, "BA") + Allow(kSendAs, user) + Allow(kReceiveAs, user), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dn = store("Check Store " + std::to_string(++n), c.dacl);
        auto run = runAs(dc_->plainUser());
        const Outcome o = check(*run, dn);
        EXPECT_EQ(o.status, vorn::S_OK) << c.name << "\n" << run->trace();
        EXPECT_EQ(o.granted, c.granted) << c.name << "\n" << run->trace();
        EXPECT_EQ(run->traced("Send-As and Receive-As rights are granted on " + dn), c.granted) << c.name;
        EXPECT_TRUE(run->traced("User IS NOT member of builtin admins")) << c.name;
        EXPECT_TRUE(run->traced("CheckGroupMembership() failed - is not builtin admins member")) << c.name;
    }
    // The process token does hold BUILTIN\Administrators (the tests run as root): only the restricted
    // copy keeps the grant through that group from counting.
    auto run = runAs(dc_->plainUser());
    vorn::TokenHandle token;
    ASSERT_TRUE(run->security->OpenProcessToken(0, token));
    const auto& groups = token->groups;
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const auto& g) {
        return g.sid == platform::security::wellknown::builtinAdministrators();
    }));
}

TEST_F(VornDc, GroupMemberGetsTheGroupsRights) {
    const std::string dn = store("Group Store", Allow(kSendAs, dc_->operatorsGroupSid()) +
                                                    Allow(kReceiveAs, dc_->operatorsGroupSid()));
    auto run = runAs(dc_->groupUser());
    const Outcome o = check(*run, dn);
    EXPECT_EQ(o.status, vorn::S_OK);
    EXPECT_TRUE(o.granted) << run->trace();
}

TEST_F(VornDc, DomainAdministratorKeepsBuiltinAdministrators) {
    const std::string dn = store("Admins Store", Allow(kSendAs, "BA") + Allow(kReceiveAs, "BA"));
    auto run = runAs(dc_->adminUser());
    const Outcome o = check(*run, dn);
    EXPECT_EQ(o.status, vorn::S_OK);
    EXPECT_TRUE(o.granted) << run->trace();
    EXPECT_TRUE(run->traced("CheckGroupMembership() succeeded - is builtin admins member"));
    EXPECT_TRUE(run->traced("User IS member of builtin admins"));
    EXPECT_TRUE(
        run->traced("IDirectorySearch::GetColumn(distinguishedName) returned CN=Administrators,CN=Builtin," +
                    dc_->baseDn()));
}

TEST_F(VornDc, GuidLineIsReplacedByTheDistinguishedNameInTheTrace) {
    const std::string user = dc_->plainUser().sid;
    const std::string dn = store("Guid Store", Allow(kSendAs, user) + Allow(kReceiveAs, user));
    const std::string guid = dc_->guidOf(dn);
    auto run = runAs(dc_->plainUser());
    const Outcome o = check(*run, guid);
    EXPECT_EQ(o.status, vorn::S_OK);
    EXPECT_TRUE(o.granted) << run->trace();
    EXPECT_TRUE(run->traced("Send-As and Receive-As rights are granted on " + dn));
    EXPECT_EQ(run->rights->StoreIdentifier(), dn);
    // The rights are looked up by name in the configuration.
    EXPECT_TRUE(run->traced(std::string("Extended rights object guid set to: ") + kSendAs));
    EXPECT_TRUE(run->traced(std::string("Extended rights object guid set to: ") + kReceiveAs));
}

TEST_F(VornDc, CheckFailures) {
    auto run = runAs(dc_->plainUser());
    // A name that names no object.
    const std::string missing = "CN=No Such Store," + dc_->storesOu();
    Outcome o = check(*run, missing);
    EXPECT_LT(o.status, 0);
    EXPECT_FALSE(o.granted);
    EXPECT_TRUE(run->traced("ADsGetObject(LDAP://" + missing + ",IID_IADS) failed"));
    EXPECT_TRUE(run->traced("GetTestObject() failed"));
    EXPECT_NE(run->trace().find("GetTestObject() failed Error=[80072030]"), std::string::npos);

    // An empty line binds "LDAP://<GUID=>", which fails.
    o = check(*run, "");
    EXPECT_LT(o.status, 0);
    EXPECT_FALSE(o.granted);
    EXPECT_TRUE(run->traced("ADsGetObject(LDAP://<GUID=>,IID_IADS) failed"));

    // A GUID text holding "=" is bound as a distinguished name.
    o = check(*run, "a=b");
    EXPECT_LT(o.status, 0);
    EXPECT_TRUE(run->traced("ADsGetObject(LDAP://a=b,IID_IADS) failed"));
}

TEST_F(VornDc, LinesNamingAnotherServerAreRefusedBeforeAnythingIsSent) {
    // A store identifier may name a server ("host:port/CN=..."); the account's credentials go to the
    // domain controller only, so any other server is refused and never contacted.
    testing_support::ConnectionRecorder other;
    const std::string user = dc_->plainUser().sid;
    const std::string dn = store("Server Store", Allow(kSendAs, user) + Allow(kReceiveAs, user));
    const std::string foreign = other.host() + ":" + std::to_string(other.port()) + "/" + dn;
    for (bool force : {false, true}) {
        auto run = runAs(dc_->plainUser());
        const Outcome o = force ? grant(*run, foreign) : check(*run, foreign);
        EXPECT_EQ(o.status, platform::directory::E_WRONG_TARGET_NAME) << run->trace();
        EXPECT_FALSE(o.granted);
        EXPECT_TRUE(run->traced("Server named in LDAP://" + foreign +
                                " is not the domain controller - not bound there"))
            << run->trace();
        EXPECT_NE(run->trace().find("GetTestObject() failed Error=[80070574]"), std::string::npos)
            << run->trace();
    }
    EXPECT_EQ(other.connections(), 0) << "sent: " << other.received();
}

TEST_F(VornDc, GrantWritesTwoInheritableObjectEntriesOnceEvenWhenRepeated) {
    // The account may change the store's permissions, and holds no other right on it.
    const SambaAccount& account = dc_->plainUser();
    const std::string dn = store("Grant Store", "(A;;WD;;;" + account.sid + ")");
    {
        auto run = runAs(account);
        const Outcome before = check(*run, dn);
        EXPECT_EQ(before.status, vorn::S_OK);
        EXPECT_FALSE(before.granted);
    }
    for (int round = 1; round <= 2; ++round) {
        auto run = runAs(account);
        const Outcome o = grant(*run, dn);
        EXPECT_EQ(o.status, vorn::S_OK) << "round " << round << "\n" << run->trace();
        EXPECT_TRUE(o.granted);
        EXPECT_TRUE(run->traced("GetLoggedInUserSid() returned user SID: " + account.sid));

        const std::string acl =
            RunTool({"/usr/bin/samba-tool", "dsacl", "get", "--objectdn=" + dn, "-H", "ldap://" + dc_->host(),
                     "-U", dc_->netbiosDomain() + "\\" + dc_->administrator().name},
                    dc_->administrator().password);
        EXPECT_EQ(Occurrences(acl, std::string("(OA;CI;CR;") + kSendAs + ";;" + account.sid + ")"), 1)
            << "round " << round << "\n"
            << acl;
        EXPECT_EQ(Occurrences(acl, std::string("(OA;CI;CR;") + kReceiveAs + ";;" + account.sid + ")"), 1)
            << "round " << round << "\n"
            << acl;
    }
    auto after = runAs(account);
    const Outcome o = check(*after, dn);
    EXPECT_EQ(o.status, vorn::S_OK);
    EXPECT_TRUE(o.granted) << after->trace();
}

TEST_F(VornDc, GrantMergesAWiderMaskAndLeavesADenyInPlace) {
    const SambaAccount& admin = dc_->adminUser();
    const std::string dn = store("Merge Store", Deny(kReceiveAs, admin.sid) + "(OA;;CRRP;" +
                                                    std::string(kSendAs) + ";;" + admin.sid + ")");
    auto run = runAs(admin);
    const Outcome o = grant(*run, dn);
    EXPECT_EQ(o.status, vorn::S_OK) << run->trace();
    EXPECT_TRUE(o.granted);
    const std::string sddl = dc_->sddlOf(dn);
    EXPECT_EQ(Occurrences(sddl, std::string(";") + kSendAs + ";;" + admin.sid + ")"), 1) << sddl;
    EXPECT_EQ(Occurrences(sddl, std::string("(OA;CI;RPCR;") + kSendAs + ";;" + admin.sid + ")") +
                  Occurrences(sddl, std::string("(OA;CI;CRRP;") + kSendAs + ";;" + admin.sid + ")"),
              1)
        << sddl;
    EXPECT_EQ(Occurrences(sddl, std::string("(OD;;CR;") + kReceiveAs + ";;" + admin.sid + ")"), 1) << sddl;
    // The deny still keeps the account from the right.
    auto again = runAs(admin);
    const Outcome c = check(*again, dn);
    EXPECT_EQ(c.status, vorn::S_OK);
    EXPECT_FALSE(c.granted);
}

TEST_F(VornDc, GrantFailuresChangeNothing) {
    const SambaAccount& admin = dc_->adminUser();
    auto run = runAs(admin);

    // An object that is not a mail store.
    const std::string ou = dc_->storesOu();
    const std::string before = dc_->sddlOf(ou);
    Outcome o = grant(*run, ou);
    EXPECT_LT(o.status, 0);
    EXPECT_FALSE(o.granted);
    EXPECT_TRUE(run->traced("Object doesn't look like a mailstore"));
    EXPECT_TRUE(run->traced("ConfirmMailStore() failed"));
    EXPECT_EQ(dc_->sddlOf(ou), before);

    // An empty line.
    o = grant(*run, "");
    EXPECT_EQ(o.status, vorn::E_INVALIDARG);
    EXPECT_TRUE(run->traced("Cannot check access for DN - empty string"));

    // An account that may not change the store's permissions: the final write fails.
    auto plain = runAs(dc_->plainUser());
    const std::string dn = store("Locked Store", "");
    const std::string locked = dc_->sddlOf(dn);
    o = grant(*plain, dn);
    EXPECT_LT(o.status, 0);
    EXPECT_FALSE(o.granted);
    EXPECT_TRUE(plain->traced("IADs::SetInfo() failed")) << plain->trace();
    EXPECT_EQ(dc_->sddlOf(dn), locked);
}

TEST_F(VornDc, EveryDirectoryCallOfAGrantFailedInTurnChangesNothing) {
    // The directory calls a grant makes, noted on a run without faults; then each one fails in turn,
    // as the server gone away (in the form its call reports). Locating and binding the controller only
    // serve the translation of names for the trace: their failure is traced and the grant goes on.
    // Any other failure is reported, the rights are not claimed, and the store's permissions stay
    // as they were.
    const SambaAccount& account = dc_->plainUser();
    const std::string dacl = "(A;;WD;;;" + account.sid + ")";
    std::vector<testing_support::Call> calls;
    {
        testing_support::FaultPlan noting;
        auto run = runAs(account, &noting);
        const Outcome o = grant(*run, store("Sweep Store", dacl));
        ASSERT_EQ(o.status, vorn::S_OK) << run->trace();
        calls = noting.calls();
    }
    ASSERT_FALSE(calls.empty());
    std::cout << "[          ] directory calls of a grant: " << calls.size() << "\n";
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const std::string& operation = calls[k].operation;
        const bool win32 =
            operation == "dsGetDcName" || operation == "dsBind" || operation == "getNamedSecurityInfo";
        const long number = win32 ? static_cast<long>(platform::status::ERROR_DS_SERVER_DOWN)
                                  : static_cast<long>(platform::status::E_DS_SERVER_DOWN);
        const auto nth =
            std::count_if(calls.begin(), calls.begin() + static_cast<long>(k) + 1,
                          [&](const testing_support::Call& c) { return c.operation == operation; });

        const std::string dn = store("Sweep Store " + std::to_string(k + 1), dacl);
        const std::string before = dc_->sddlOf(dn);
        testing_support::FaultPlan plan;
        const testing_support::Fault& fault = plan.fail(
            {.operation = operation, .number = number, .fromCall = static_cast<int>(nth), .once = true});
        auto run = runAs(account, &plan);
        const Outcome o = grant(*run, dn);
        const std::string where = "call " + std::to_string(k + 1) + ": " + operation + "\n" + run->trace();
        EXPECT_EQ(fault.hits, 1) << where;
        if (operation == "dsGetDcName" || operation == "dsBind") {
            EXPECT_TRUE(run->traced(operation == "dsBind" ? "DsBind() failed" : "DsGetDcName() failed"))
                << where;
            EXPECT_EQ(o.status, vorn::S_OK) << where;
            EXPECT_TRUE(o.granted) << where;
            EXPECT_NE(dc_->sddlOf(dn), before) << where;
        } else {
            EXPECT_LT(o.status, 0) << where;
            EXPECT_FALSE(o.granted) << where;
            EXPECT_EQ(dc_->sddlOf(dn), before) << where;
        }
    }
}

TEST_F(VornDc, ToolRunAsAProcessWritesTheRecords) {
    const std::string user = dc_->plainUser().sid;
    const std::string granted = store("Exe Store 1", Allow(kSendAs, user) + Allow(kReceiveAs, user));
    const std::string missing = store("Exe Store 2", Allow(kReceiveAs, user));
    testing_support::TempDir secret;
    testing_support::TempMachine temp(machineIni(dc_->plainUser(), secret.path() / "secret"));
    fs::create_symlink(fs::path(RH_PROGRAM_DIR) / "vorn.exe", temp.driveC() / "vorn.exe");
    temp.writeFile("drive_c/MailstoreInput.txt", granted + "\r\n" + missing + "  \r\n\r\n");
    auto machine = platform::Machine::open(temp.dir(), temp.driveC());
    const std::uint32_t pid =
        machine->processes().start("C:\\VORN.EXE /i:MailstoreInput.txt", platform::kHide, "C:\\");
    ASSERT_EQ(machine->processes().wait(pid, 120000), platform::WaitResult::Ended);
    EXPECT_EQ(machine->processes().exitCode(pid), 0);
    EXPECT_EQ(temp.readFile("drive_c/Vorn.out"),
              "\"" + granted + "\",\"1\"\r\n\"" + missing + "\",\"0\"\r\n\"\",\"0\"\r\n");
    const std::string trace = temp.readFile("drive_c/VORNLOG.TXT");
    EXPECT_NE(trace.find("Send-As and Receive-As rights are granted on " + granted), std::string::npos)
        << trace;
    // The account's secret never reaches the trace.
    EXPECT_EQ(trace.find(dc_->plainUser().password), std::string::npos);
}

TEST_F(VornDc, ToolRunBindsServerQualifiedLinesOnlyAtTheController) {
    // A grant run, which works on the object bound by its path (a check also reads the descriptor
    // by the line as a plain distinguished name, which a server-qualified line is not).
    testing_support::ConnectionRecorder other;
    const std::string dn = store("Exe Server Store", "(A;;WD;;;" + dc_->plainUser().sid + ")");
    struct Line {
        std::string line;
        const char* digit;
    };
    const Line lines[] = {
        {other.host() + ":" + std::to_string(other.port()) + "/" + dn, "0"},
        {dc_->host() + ":389/" + dn, "1"},
        {"dc1.raven.test/" + dn, "1"},
        {dc_->host() + ":3899/" + dn, "0"},
    };
    std::string input, expected;
    for (const Line& l : lines) {
        input += l.line + "\r\n";
        expected += "\"" + l.line + "\",\"" + l.digit + "\"\r\n";
    }
    testing_support::TempDir secret;
    testing_support::TempMachine temp(machineIni(dc_->plainUser(), secret.path() / "secret"));
    fs::create_symlink(fs::path(RH_PROGRAM_DIR) / "vorn.exe", temp.driveC() / "vorn.exe");
    temp.writeFile("drive_c/MailstoreInput.txt", input);
    auto machine = platform::Machine::open(temp.dir(), temp.driveC());
    const std::uint32_t pid =
        machine->processes().start("C:\\VORN.EXE /F /i:MailstoreInput.txt", platform::kHide, "C:\\");
    ASSERT_EQ(machine->processes().wait(pid, 120000), platform::WaitResult::Ended);
    const std::string trace = temp.readFile("drive_c/VORNLOG.TXT");
    EXPECT_EQ(temp.readFile("drive_c/Vorn.out"), expected) << trace;
    EXPECT_EQ(Occurrences(trace, "is not the domain controller - not bound there Error=[80070574]"), 2)
        << trace;
    EXPECT_EQ(other.connections(), 0) << "sent: " << other.received();
}

} // namespace
