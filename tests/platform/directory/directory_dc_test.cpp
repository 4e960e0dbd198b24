// The directory against a real Active Directory: Samba's AD DC, provisioned for this program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/directory/ads_path.h"
#include "platform/directory/directory.h"
#include "platform/security/access_mask.h"
#include "tests/platform/directory/samba_dc.h"
#include "tests/support/connection_recorder.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace platform::directory;
using namespace platform::security;
using testing_support::ConnectionRecorder;
using testing_support::SambaAccount;
using testing_support::SambaDc;
using testing_support::TempMachine;

// The two rights differ in a single digit, 54 against 56. They are kept in lower case, as
// rightsGUID and the descriptor text show them; object types read from an entry come in braces and
// capitals, so those comparisons go through upper().
constexpr const char* kSendAs = "ab721a54-1e2f-11d0-9819-00aa0040529b";
constexpr const char* kReceiveAs = "ab721a56-1e2f-11d0-9819-00aa0040529b";

// Converts byte by byte; the cast is needed because toupper() is undefined for a negative char.
std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// A TCP relay on 127.0.0.1 to the DC whose connections the test can cut, as a network fault or a
// restarted controller would.
class CuttableRelay {
public:
    // Leaves port 0 in the address, so the kernel picks a free one, and getsockname() then tells
    // which. A failed step throws before the thread is started.
    CuttableRelay(const std::string& host, int port) {
        target_.sin_family = AF_INET;
        target_.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &target_.sin_addr);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname() reads the buffer size from here and writes back the size it used, so it
        // has to be set beforehand.
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("relay cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        // Comes last, and in the body rather than the initializer list: the loop uses the target
        // and the listener set above, and also the mutex and lists, which are declared after the
        // thread member.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters. Shutting the listener down wakes the blocked accept; joining the acceptor
    // then guarantees that no further pump is added; cutting the connections makes the pumps end
    // so that they can be joined. The listener is closed last, so its number cannot be reused
    // while the acceptor may still use it.
    ~CuttableRelay() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        cut();
        for (auto& t : pumps_) {
            t.join();
        }
        close(listener_);
    }
    int port() const { return port_; }
    // Ends every connection made so far.
    void cut() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shuts the sockets down but leaves closing them to pump(): its poll wakes, its read meets
        // the end, and it closes both sides itself. A connection made after this call is not
        // touched, which is how a client can connect again.
        for (int fd : open_) {
            shutdown(fd, SHUT_RDWR);
        }
        open_.clear();
    }

private:
    // Runs on the acceptor thread. Each accepted client gets a connection of its own to the
    // controller and a thread that carries bytes between the two.
    void acceptLoop() {
        while (!stop_) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The way out when the destructor shuts the listener down.
            if (client < 0) {
                return;
            }
            int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // An unreachable controller costs this client its connection, but the relay goes on
            // accepting.
            if (connect(server, reinterpret_cast<sockaddr*>(&target_), sizeof target_) != 0) {
                close(client);
                close(server);
                continue;
            }
            // cut() runs on the test's thread, so both sockets are listed under the lock. They are
            // listed before the pump starts, so a cut that follows finds the pair complete.
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(client);
            open_.push_back(server);
            pumps_.emplace_back([client, server] { pump(client, server); });
        }
    }
    // Copies in both directions until either side ends or fails. It is static and gets the two
    // descriptors by value, so it shares no member with the other threads.
    static void pump(int a, int b) {
        char buffer[16384];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (;;) {
            // A timeout returns 0 with no events set; the loop then simply polls again.
            if (poll(fds, 2, 1000) < 0) {
                break;
            }
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                // Hang-ups and errors are read as well, because the read is what turns them into
                // an end: it returns 0 or less.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                    // fds[1 - i] is the opposite side: what arrives on 0 goes to 1, and the
                    // reverse. A write that takes fewer bytes than were read also ends the
                    // connection, since the rest would be lost.
                    done = n <= 0 || write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n;
                }
            }
            if (done) {
                break;
            }
        }
        // Both sides are closed whichever of them ended, so the client learns of a lost controller
        // and the controller of a lost client.
        close(a);
        close(b);
    }

    sockaddr_in target_{};
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on one thread while the acceptor reads it on another.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    // Guards `open_`, which the acceptor fills and cut() empties.
    std::mutex mutex_;
    std::vector<int> open_;
    // Finished pumps stay in the list; they are joined in the destructor.
    std::vector<std::thread> pumps_;
};

// Gives the tests the controller, directories that run as a chosen account, and helpers that
// unpack variants and descriptors. The helpers record a failure and return an empty or null result
// rather than stop the test, so a caller asserts before it uses a pointer.
class DirectoryDc : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a usable controller the test is skipped. GTEST_SKIP returns from SetUp() and
        // keeps the test body from running, so the bodies can use `dc_` without checking for null.
        if (std::string why = SambaDc::skipReason(); !why.empty()) {
            std::cerr << "\n********** " << why << " **********\n\n";
            GTEST_SKIP() << why;
        }
        dc_ = &SambaDc::shared();
    }

    // A directory that runs as `account`, with extra [directory] lines.
    std::unique_ptr<Directory> directoryAs(const SambaAccount& account, std::string_view extra = "") {
        // The machine is kept by the fixture because the directory reads its secret file at a
        // later call, not when it is made; the folder must still be there then. Holding it by
        // pointer keeps the reference below valid when the list grows.
        machines_.push_back(std::make_unique<TempMachine>());
        TempMachine& m = *machines_.back();
        m.writeFile("machine.ini", dc_->directoryIni(account, m.dir() / "account.secret", extra));
        return makeDirectory(m.config());
    }

    // The same through a server line of its own.
    std::unique_ptr<Directory> directoryThrough(const SambaAccount& account, int port) {
        machines_.push_back(std::make_unique<TempMachine>());
        TempMachine& m = *machines_.back();
        std::string ini = dc_->directoryIni(account, m.dir() / "account.secret", "");
        std::string from = "server = " + dc_->host() + ":389";
        // Swaps the controller's address for the relay's port. The text must match the settings
        // line exactly: if it is not found, replace() throws std::out_of_range instead of letting
        // the test run around the relay.
        ini.replace(ini.find(from), from.size(), "server = 127.0.0.1:" + std::to_string(port));
        m.writeFile("machine.ini", ini);
        return makeDirectory(m.config());
    }

    // Returns null after recording the failure when the object cannot be bound.
    AdsObjectPtr bind(Directory& directory, const std::string& path) {
        AdsObjectPtr object;
        EXPECT_EQ(directory.getObject(path, object), S_OK) << path;
        return object;
    }

    // For an attribute with a single text value; another kind is recorded as a failure and gives
    // an empty string.
    std::string text(AdsObject& object, const char* name) {
        Variant v;
        EXPECT_EQ(object.get(name, v), S_OK) << name;
        EXPECT_EQ(v.vt(), VT_BSTR) << name;
        return v.text() ? *v.text() : std::string();
    }

    // An attribute with one value comes as plain text and one with several as an array, so both
    // shapes are turned into a list. The order is kept, and an element that is not text becomes an
    // empty string, so positions still match.
    std::vector<std::string> texts(AdsObject& object, const char* name) {
        Variant v;
        EXPECT_EQ(object.get(name, v), S_OK) << name;
        std::vector<std::string> out;
        if (auto* t = v.text()) {
            out.push_back(*t);
        } else if (auto* a = v.array()) {
            for (const auto& e : *a) {
                out.push_back(e.text() ? *e.text() : "");
            }
        }
        return out;
    }

    Sid sidOf(const std::string& text) {
        Sid sid;
        EXPECT_EQ(Sid::fromString(text, sid), S_OK) << text;
        return sid;
    }

    // Null when the attribute did not come as an object.
    std::shared_ptr<AdsSecurityDescriptor> descriptorOf(AdsObject& object) {
        Variant v;
        EXPECT_EQ(object.get("nTSecurityDescriptor", v), S_OK);
        EXPECT_EQ(v.vt(), VT_DISPATCH);
        std::shared_ptr<AdsSecurityDescriptor> sd;
        if (v.object()) {
            EXPECT_EQ(queryInterface(*v.object(), sd), S_OK);
        }
        return sd;
    }

    std::vector<AdsAccessControlEntryPtr> entriesOf(AdsSecurityDescriptor& sd) {
        DispatchPtr aclObject;
        EXPECT_EQ(sd.getDiscretionaryAcl(aclObject), S_OK);
        std::shared_ptr<AdsAccessControlList> acl;
        EXPECT_EQ(queryInterface(aclObject, acl), S_OK);
        std::shared_ptr<EnumVariant> e;
        EXPECT_EQ(acl->newEnum(e), S_OK);
        std::vector<AdsAccessControlEntryPtr> out;
        Variant v;
        // Any status but S_OK ends the walk. `ace` is declared inside the loop, so each entry gets
        // a pointer of its own.
        while (e->next(v) == S_OK) {
            AdsAccessControlEntryPtr ace;
            EXPECT_EQ(queryInterface(*v.object(), ace), S_OK);
            out.push_back(ace);
        }
        return out;
    }

    // Borrowed from SambaDc and not freed here.
    SambaDc* dc_ = nullptr;
    // The last element belongs to the directory made most recently; a test can reach its files
    // that way.
    std::vector<std::unique_ptr<TempMachine>> machines_;
};

TEST_F(DirectoryDc, LocatesAndBindsTheControllerAndCracksNames) {
    auto directory = directoryAs(dc_->plainUser());
    DomainControllerInfo info;
    ASSERT_EQ(directory->dsGetDcName(info), 0u);
    EXPECT_EQ(info.domainName, "raven.test");
    EXPECT_EQ(info.dnsForestName, "raven.test");
    EXPECT_EQ(info.domainControllerAddress, "\\\\" + dc_->host());
    // Compared in capitals because the controller's name may come in either letter case.
    EXPECT_EQ(upper(info.domainControllerName), "\\\\DC1.RAVEN.TEST");

    std::unique_ptr<DsBinding> binding;
    ASSERT_EQ(directory->dsBind(info.domainControllerName, "", binding), 0u);
    ASSERT_NE(binding, nullptr);
    // The results come in the order of this list, so they are checked by index: a user, a builtin
    // group, Domain Admins (-512), a number no account has, a text that is no SID, and a
    // well-known SID.
    std::vector<std::string> names{dc_->plainUser().sid,        "S-1-5-32-544", dc_->domainSid() + "-512",
                                   dc_->domainSid() + "-99999", "not a sid",    "S-1-5-11"};
    std::vector<DsNameResult> results;
    // Names that cannot be resolved do not fail the call: it returns 0 and puts the error in the
    // status of that name.
    ASSERT_EQ(binding->crackNames(DS_NAME_NO_FLAGS, DS_SID_OR_SID_HISTORY_NAME, DS_NT4_ACCOUNT_NAME, names,
                                  results),
              0u);
    ASSERT_EQ(results.size(), names.size());
    EXPECT_EQ(results[0].status, DS_NAME_NO_ERROR);
    EXPECT_EQ(results[0].name, "RAVEN\\vorn.user");
    EXPECT_EQ(results[0].domain, "raven.test");
    EXPECT_EQ(results[1].name, "BUILTIN\\Administrators");
    EXPECT_EQ(results[2].name, "RAVEN\\Domain Admins");
    for (int i : {3, 4}) {
        EXPECT_EQ(results[i].status, DS_NAME_ERROR_NOT_FOUND) << names[i];
        EXPECT_EQ(results[i].name, "") << names[i];
    }
    EXPECT_EQ(results[5].name, "NT AUTHORITY\\Authenticated Users");

    std::vector<std::string> nt4{"RAVEN\\vorn.user"};
    // The opposite direction, from an account name to its distinguished name.
    ASSERT_EQ(binding->crackNames(0, DS_NT4_ACCOUNT_NAME, DS_FQDN_1779_NAME, nt4, results), 0u);
    EXPECT_EQ(results.at(0).name, dc_->plainUser().dn);
    // A format that is refused fails the whole call and also clears the results left by the call
    // before.
    EXPECT_EQ(binding->crackNames(0, DS_SID_OR_SID_HISTORY_NAME, 7, names, results),
              platform::security::ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(results.empty());
}

TEST_F(DirectoryDc, RootDseNamesTheNamingContexts) {
    auto directory = directoryAs(dc_->plainUser());
    auto root = bind(*directory, "LDAP://rootDSE");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(text(*root, "defaultNamingContext"), dc_->baseDn());
    EXPECT_EQ(text(*root, "configurationNamingContext"), dc_->configurationDn());
    auto contexts = texts(*root, "namingContexts");
    EXPECT_NE(std::find(contexts.begin(), contexts.end(), dc_->schemaDn()), contexts.end());
    std::shared_ptr<DirectorySearch> search;
    // The rootDSE binds as an object but offers no search, so asking for that interface fails
    // although the path is good.
    EXPECT_EQ(getObjectAs(*directory, "LDAP://rootDSE", search), E_NOINTERFACE);
}

TEST_F(DirectoryDc, AttributesComeAsTheirVariantKinds) {
    auto directory = directoryAs(dc_->plainUser());
    auto user = bind(*directory, "LDAP://" + dc_->plainUser().dn);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->adsPath(), "LDAP://" + dc_->plainUser().dn);

    Variant classes;
    ASSERT_EQ(user->get("objectClass", classes), S_OK);
    // An attribute with several values is an array of variants, unlike a binary value below, which
    // is an array of bytes.
    EXPECT_EQ(classes.vt(), VT_ARRAY | VT_VARIANT);
    auto names = texts(*user, "objectClass");
    // The classes run from the most general to the most specific, so the two ends are fixed
    // whatever lies between.
    EXPECT_EQ(names.front(), "top");
    EXPECT_EQ(names.back(), "user");

    Variant guid;
    ASSERT_EQ(user->get("objectGUID", guid), S_OK);
    ASSERT_EQ(guid.vt(), VT_ARRAY | VT_UI1);
    ASSERT_EQ(guid.octets()->size(), 16u);
    Guid g;
    ASSERT_EQ(Guid::fromBytes(*guid.octets(), g), S_OK);
    // The bytes are compared as text with what the controller's own tool reports, which shows that
    // the first three groups are swapped correctly.
    EXPECT_EQ(g.toUuidString(), dc_->guidOf(dc_->plainUser().dn));

    EXPECT_EQ(text(*user, "distinguishedName"), dc_->plainUser().dn);

    Variant sid;
    ASSERT_EQ(user->get("objectSid", sid), S_OK);
    ASSERT_EQ(sid.vt(), VT_ARRAY | VT_UI1);
    Sid parsed;
    ASSERT_EQ(Sid::fromBytes(*sid.octets(), parsed), S_OK);
    EXPECT_EQ(parsed.toString(), dc_->plainUser().sid);

    Variant control;
    ASSERT_EQ(user->get("userAccountControl", control), S_OK);
    EXPECT_EQ(control.vt(), VT_I4);

    Variant missing;
    // Two names for which the user has no value give the same status: a missing value is not told
    // apart from an unknown attribute.
    EXPECT_EQ(user->get("msExchHomeServerName", missing), E_ADS_PROPERTY_NOT_FOUND);
    EXPECT_EQ(user->get("noSuchAttributeAnywhere", missing), E_ADS_PROPERTY_NOT_FOUND);

    // The descriptor as an object: entries with trustees as DOMAIN\account and well-known names.
    auto sd = descriptorOf(*user);
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->owner(), "RAVEN\\Domain Admins");
    std::vector<std::string> trustees;
    for (const auto& ace : entriesOf(*sd)) {
        std::string t;
        // The entry stores a SID; the text read here is the name the directory resolved for it.
        ace->getTrustee(t);
        trustees.push_back(t);
    }
    for (const char* expected :
         {"RAVEN\\Domain Admins", "NT AUTHORITY\\Authenticated Users", "NT AUTHORITY\\SELF",
          "NT AUTHORITY\\SYSTEM", "BUILTIN\\Account Operators"}) {
        EXPECT_NE(std::find(trustees.begin(), trustees.end(), expected), trustees.end()) << expected;
    }

    // A constructed attribute is fetched on request.
    Variant groups;
    ASSERT_EQ(user->get("tokenGroups", groups), S_OK);
    // One SID comes as bytes and several as an array of variants, and the number of groups is not
    // fixed here, so both are accepted.
    EXPECT_TRUE(groups.vt() == (VT_ARRAY | VT_UI1) || groups.vt() == (VT_ARRAY | VT_VARIANT));
}

TEST_F(DirectoryDc, BindsByGuidAndRefusesWhatIsNoGuid) {
    auto directory = directoryAs(dc_->plainUser());
    std::string guidText = dc_->guidOf(dc_->plainUser().dn);
    Guid guid;
    ASSERT_EQ(Guid::parse(guidText, guid), S_OK);
    std::string hex;
    // toBytes() gives the objectGUID byte order, so this hex text differs from the hyphenated form
    // in its first three groups and still names the same object.
    for (auto b : guid.toBytes()) {
        // Two digits and the closing NUL.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    for (const std::string& form : {guidText, hex, guid.toBracedString()}) {
        auto object = bind(*directory, "LDAP://<GUID=" + form + ">");
        ASSERT_NE(object, nullptr) << form;
        EXPECT_EQ(text(*object, "distinguishedName"), dc_->plainUser().dn) << form;
    }

    // The status tells how far a path got: a broken path form, a name or GUID that is malformed,
    // or a well-formed one that no object has. The all but empty GUID
    // "00000000-1111-2222-3333-444444444444" is valid text, so it is looked up and not found.
    struct {
        std::string path;
        HRESULT status;
    } failures[] = {
        {"LDAP://<GUID=>", E_DS_INVALID_DN_SYNTAX},
        {"LDAP://<GUID=*)(objectClass=*>", E_DS_INVALID_DN_SYNTAX},
        {"LDAP://<GUID=" + guidText + "x>", E_DS_INVALID_DN_SYNTAX},
        {"LDAP://<GUID=00000000-1111-2222-3333-444444444444>", E_DS_NO_SUCH_OBJECT},
        {"LDAP://CN=nobody," + dc_->baseDn(), E_DS_NO_SUCH_OBJECT},
        {"LDAP://CN=x,CN=nowhere," + dc_->baseDn(), E_DS_NO_SUCH_OBJECT},
        {"LDAP://not a distinguished name", E_DS_INVALID_DN_SYNTAX},
        {"LDAP:/rootDSE", E_ADS_BAD_PATHNAME},
    };
    for (const auto& f : failures) {
        AdsObjectPtr object;
        EXPECT_EQ(directory->getObject(f.path, object), f.status) << f.path;
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(DirectoryDc, ReadsTheExtendedRightsByName) {
    auto directory = directoryAs(dc_->plainUser());
    for (auto [name, guid] : {std::pair{"Send-As", kSendAs}, std::pair{"Receive-As", kReceiveAs}}) {
        // The rights live in the configuration partition, not under the base name of the domain,
        // hence configurationDn().
        auto right = bind(*directory,
                          "LDAP://CN=" + std::string(name) + ",CN=Extended-Rights," + dc_->configurationDn());
        ASSERT_NE(right, nullptr);
        EXPECT_EQ(text(*right, "rightsGUID"), guid);
    }
}

TEST_F(DirectoryDc, SearchesBelowAnObject) {
    auto directory = directoryAs(dc_->plainUser());
    std::shared_ptr<DirectorySearch> builtin;
    // The object that is bound becomes the base of the search, so only what lies at or below
    // Builtin can be found.
    ASSERT_EQ(getObjectAs(*directory, "LDAP://CN=Builtin," + dc_->baseDn(), builtin), S_OK);
    std::string filter =
        "(objectSid=" + escapeFilterBytes(wellknown::builtinAdministrators().toBytes()) + ")";
    std::vector<std::string> attributes{"distinguishedName"};
    std::unique_ptr<SearchResult> result;
    ASSERT_EQ(builtin->executeSearch(filter, attributes, result), S_OK);
    // executeSearch() leaves the result before its first row; a row has to be fetched before its
    // columns can be read.
    ASSERT_EQ(result->getFirstRow(), S_OK);
    SearchColumn column;
    ASSERT_EQ(result->getColumn("distinguishedName", column), S_OK);
    ASSERT_EQ(column.values.size(), 1u);
    EXPECT_EQ(*column.values[0].text(), "CN=Administrators,CN=Builtin," + dc_->baseDn());
    EXPECT_EQ(result->getColumn("objectSid", column), E_ADS_COLUMN_NOT_SET) << "not asked for";
    EXPECT_EQ(result->getNextRow(), S_ADS_NOMORE_ROWS);
    // Past the last row there is no current row, so even a column that was asked for is not set.
    EXPECT_EQ(result->getColumn("distinguishedName", column), E_ADS_COLUMN_NOT_SET);

    // No rows; an escaped value matches literally; a broken filter.
    ASSERT_EQ(builtin->executeSearch("(sAMAccountName=" + escapeFilterValue("*") + ")", attributes, result),
              S_OK);
    EXPECT_EQ(result->getFirstRow(), S_ADS_NOMORE_ROWS);
    // The closing parenthesis is missing; the filter is refused when the search is started, not at
    // the first row.
    EXPECT_EQ(builtin->executeSearch("(sAMAccountName=*", attributes, result), E_ADS_INVALID_FILTER);

    // Octet values in columns.
    std::vector<std::string> sidAttribute{"objectSid"};
    ASSERT_EQ(builtin->executeSearch(filter, sidAttribute, result), S_OK);
    ASSERT_EQ(result->getNextRow(), S_OK) << "the first GetNextRow gives the first row";
    ASSERT_EQ(result->getColumn("objectSid", column), S_OK);
    EXPECT_EQ(column.values.at(0).vt(), VT_ARRAY | VT_UI1);
}

TEST_F(DirectoryDc, GroupsListTheirDirectMembers) {
    auto directory = directoryAs(dc_->plainUser());
    std::shared_ptr<AdsGroup> admins;
    ASSERT_EQ(getObjectAs(*directory, "LDAP://CN=Administrators,CN=Builtin," + dc_->baseDn(), admins), S_OK);
    std::shared_ptr<AdsMembers> members;
    ASSERT_EQ(admins->members(members), S_OK);
    std::shared_ptr<EnumVariant> e;
    ASSERT_EQ(buildEnumerator(*members, e), S_OK);
    std::vector<std::string> sids;
    bool sawGroup = false;
    Variant v;
    // Each member arrives as a dispatch object and is asked for two interfaces: the general one,
    // which it must have, and the group one, which a user does not have.
    while (enumerateNext(*e, v) == S_OK) {
        ASSERT_EQ(v.vt(), VT_DISPATCH);
        AdsObjectPtr member;
        ASSERT_EQ(queryInterface(*v.object(), member), S_OK);
        std::shared_ptr<AdsGroup> asGroup;
        // Collects over the whole loop, since the order of the members is not fixed.
        sawGroup |= queryInterface(member, asGroup) == S_OK;
        Variant sid;
        ASSERT_EQ(member->get("objectSid", sid), S_OK);
        Sid parsed;
        ASSERT_EQ(Sid::fromBytes(*sid.octets(), parsed), S_OK);
        sids.push_back(parsed.toString());
    }
    EXPECT_TRUE(sawGroup) << "Domain Admins is a member and a group";
    EXPECT_NE(std::find(sids.begin(), sids.end(), dc_->domainSid() + "-512"), sids.end());
    EXPECT_NE(std::find(sids.begin(), sids.end(), dc_->administrator().sid), sids.end());
    // This account is an administrator through Domain Admins; finding it here would mean that
    // nested groups were expanded.
    EXPECT_EQ(std::find(sids.begin(), sids.end(), dc_->adminUser().sid), sids.end()) << "only direct members";

    std::shared_ptr<AdsGroup> operators;
    ASSERT_EQ(getObjectAs(*directory, "LDAP://" + dc_->operatorsGroupDn(), operators), S_OK);
    ASSERT_EQ(operators->members(members), S_OK);
    EXPECT_EQ(members->count(), 1);

    std::shared_ptr<AdsGroup> notAGroup;
    // The same request on a user fails, which is what makes the interface usable as a test for a
    // group.
    EXPECT_EQ(getObjectAs(*directory, "LDAP://" + dc_->plainUser().dn, notAGroup), E_NOINTERFACE);
}

TEST_F(DirectoryDc, WritesTheDaclBackWithTheSdFlagsControl) {
    std::string dn =
        dc_->createMailStore("Store Grant", "D:(A;;RPLCLORC;;;AU)(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;DA)");
    // Taken before the change through the controller's own tool, so that the comparison does not
    // depend on the code under test.
    std::string before = dc_->sddlOf(dn);
    auto directory = directoryAs(dc_->adminUser());
    auto store = bind(*directory, "LDAP://" + dn);
    ASSERT_NE(store, nullptr);
    auto classes = texts(*store, "objectClass");
    EXPECT_NE(std::find(classes.begin(), classes.end(), "msExchMDB"), classes.end());

    auto sd = descriptorOf(*store);
    DispatchPtr aclObject;
    ASSERT_EQ(sd->getDiscretionaryAcl(aclObject), S_OK);
    std::shared_ptr<AdsAccessControlList> acl;
    // The list is changed through this interface, while `aclObject` stays the handle that is
    // handed back to the descriptor.
    ASSERT_EQ(queryInterface(aclObject, acl), S_OK);
    for (const char* right : {kSendAs, kReceiveAs}) {
        AdsAccessControlEntryPtr ace;
        ASSERT_EQ(createAccessControlEntry(ace), S_OK);
        ace->putAccessMask(ADS_RIGHT_DS_CONTROL_ACCESS);
        // The entry type and the object-type flag belong together with the GUID set below: they
        // make the entry grant one named right instead of all control-access rights.
        ace->putAceType(ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
        ace->putAceFlags(ADS_ACEFLAG_INHERIT_ACE);
        ace->putFlags(ADS_FLAG_OBJECT_TYPE_PRESENT);
        Guid g;
        ASSERT_EQ(Guid::parse(right, g), S_OK);
        ace->putObjectType(g.toBracedString());
        // Given as a SID text here; a trustee may also be given as DOMAIN\account, as a later test
        // does.
        ace->putTrustee(dc_->plainUser().sid);
        ASSERT_EQ(acl->addAce(ace), S_OK);
    }
    ASSERT_EQ(sd->putDiscretionaryAcl(aclObject), S_OK);
    // put() changes the object in memory; nothing reaches the controller until setInfo().
    ASSERT_EQ(store->put("nTSecurityDescriptor", Variant::fromObject(sd)), S_OK);
    ASSERT_EQ(store->setInfo(), S_OK);

    // An independent client sees both entries; owner and group are as they were.
    std::string after = dc_->sddlOf(dn);
    for (const char* right : {kSendAs, kReceiveAs}) {
        // In the descriptor text OA is an allowing object entry, CI its inheritance to child
        // containers and CR the control-access right. The empty field after the GUID is the class
        // the entry would be limited to on inheritance.
        EXPECT_NE(after.find(std::string("(OA;CI;CR;") + right + ";;" + dc_->plainUser().sid + ")"),
                  std::string::npos)
            << after;
    }
    // The owner and group stand before "D:", where the DACL begins.
    EXPECT_EQ(after.substr(0, after.find("D:")), before.substr(0, before.find("D:")));
    // Inherited entries went back with the rest and are inherited entries still, not doubled.
    auto inherited = [](const std::string& sddl) {
        int n = 0;
        for (auto at = sddl.find("ID;"); at != std::string::npos; at = sddl.find("ID;", at + 1)) {
            ++n;
        }
        return n;
    };
    // Without at least one inherited entry to start with, the equality below would prove nothing.
    EXPECT_GT(inherited(before), 0) << before;
    EXPECT_EQ(inherited(after), inherited(before)) << before << "\n" << after;

    // Read back through the directory: the trustee is the account's name now.
    auto again = bind(*directory, "LDAP://" + dn);
    int found = 0;
    for (const auto& ace : entriesOf(*descriptorOf(*again))) {
        std::string trustee, type;
        ace->getTrustee(trustee);
        ace->getObjectType(type);
        // The entry was written with a SID and lower-case digits; it is read with the account's
        // name and a GUID in braces and capitals.
        if (trustee == "RAVEN\\vorn.user" &&
            (type == "{" + upper(kSendAs) + "}" || type == "{" + upper(kReceiveAs) + "}")) {
            ++found;
        }
    }
    // One entry for each right; a higher number would mean that an entry was written twice.
    EXPECT_EQ(found, 2);

    // The same descriptor by name, as GetNamedSecurityInfo reads it (owner, group, DACL).
    SecurityDescriptor named;
    // 7 is 1 for the owner, 2 for the group and 4 for the DACL.
    ASSERT_EQ(directory->getNamedSecurityInfo(dn, 7, named), 0u);
    EXPECT_EQ(named.owner, sidOf(dc_->domainSid() + "-512"));
    ASSERT_TRUE(named.dacl.has_value());
    // The same two entries, now seen as plain structures and matched by SID instead of by name.
    EXPECT_EQ(std::count_if(named.dacl->aces.begin(), named.dacl->aces.end(),
                            [&](const Ace& a) { return a.sid == sidOf(dc_->plainUser().sid); }),
              2);
    EXPECT_EQ(directory->getNamedSecurityInfo("CN=nobody," + dc_->storesOu(), 7, named),
              ERROR_DS_NO_SUCH_OBJECT);
}

TEST_F(DirectoryDc, AWriteThatIsNotAllowedChangesNothing) {
    std::string dn =
        dc_->createMailStore("Store Denied", "D:(A;;RPLCLORC;;;AU)(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;DA)");
    std::string before = dc_->sddlOf(dn);
    // The store gives authenticated users read rights but no right to write the DACL, so this
    // account can prepare the change and not save it.
    auto directory = directoryAs(dc_->plainUser());
    auto store = bind(*directory, "LDAP://" + dn);
    ASSERT_NE(store, nullptr);
    auto sd = descriptorOf(*store);
    DispatchPtr aclObject;
    sd->getDiscretionaryAcl(aclObject);
    std::shared_ptr<AdsAccessControlList> acl;
    ASSERT_EQ(queryInterface(aclObject, acl), S_OK);
    AdsAccessControlEntryPtr ace;
    createAccessControlEntry(ace);
    ace->putAccessMask(ADS_RIGHT_DS_CONTROL_ACCESS);
    ace->putTrustee("RAVEN\\vorn.user");
    acl->addAce(ace);
    // Succeeds although the account may not write: the refusal comes from the controller at
    // setInfo().
    ASSERT_EQ(store->put("nTSecurityDescriptor", Variant::fromObject(sd)), S_OK);
    EXPECT_EQ(store->setInfo(), E_ACCESSDENIED);
    // The whole text is compared, so a partial change would show as well.
    EXPECT_EQ(dc_->sddlOf(dn), before);

    // A trustee that names nobody fails before anything is sent.
    ace->putTrustee("RAVEN\\nobody-at-all");
    EXPECT_EQ(store->setInfo(), E_NONE_MAPPED);
    // The attribute takes a descriptor object itself; the same object wrapped in an array is
    // refused by put() already.
    EXPECT_EQ(store->put("nTSecurityDescriptor", Variant::fromArray({Variant::fromObject(sd)})),
              E_ADS_CANT_CONVERT_DATATYPE);
}

TEST_F(DirectoryDc, TheRunningAccountsToken) {
    Sid everyone = wellknown::everyone(), authenticated = wellknown::authenticatedUsers(),
        admins = wellknown::builtinAdministrators(), users = wellknown::builtinUsers();
    // A group counts when it is enabled; one that is merely listed in the token does not.
    auto has = [](const Token& t, const Sid& sid) {
        return std::any_of(t.groups.begin(), t.groups.end(), [&](const SidAndAttributes& g) {
            return g.sid == sid && (g.attributes & SE_GROUP_ENABLED);
        });
    };
    {
        auto directory = directoryAs(dc_->plainUser(), "local_administrator = no");
        Token token;
        ASSERT_EQ(directory->runningAccountToken(token), S_OK);
        EXPECT_EQ(token.user.sid, sidOf(dc_->plainUser().sid));
        EXPECT_TRUE(has(token, sidOf(dc_->domainSid() + "-513"))) << "Domain Users, from tokenGroups";
        EXPECT_TRUE(has(token, users));
        EXPECT_TRUE(has(token, everyone));
        EXPECT_TRUE(has(token, authenticated));
        // With the local administrator setting off, the group must not appear by default.
        EXPECT_FALSE(has(token, admins));
        EXPECT_TRUE(token.hasEnabledPrivilege(SE_CHANGE_NOTIFY_NAME));
        EXPECT_EQ(token.type, TokenType::Primary);
    }
    {
        // The process as a local administrator of the computer (root, or configured so).
        auto directory = directoryAs(dc_->plainUser(), geteuid() == 0 ? "" : "local_administrator = yes");
        Token token;
        ASSERT_EQ(directory->runningAccountToken(token), S_OK);
        EXPECT_TRUE(has(token, admins));
        // The group must be listed once, even where more than one source could add it.
        EXPECT_EQ(std::count_if(token.groups.begin(), token.groups.end(),
                                [&](const SidAndAttributes& g) { return g.sid == admins; }),
                  1);
        EXPECT_FALSE(token.hasEnabledPrivilege(SE_SECURITY_NAME)) << "present but disabled";
    }
    {
        auto directory = directoryAs(dc_->adminUser(), "local_administrator = no");
        Token token;
        ASSERT_EQ(directory->runningAccountToken(token), S_OK);
        EXPECT_TRUE(has(token, sidOf(dc_->domainSid() + "-512")));
        EXPECT_TRUE(has(token, admins)) << "through Domain Admins in the domain's Administrators";
    }
    {
        auto directory = directoryAs(dc_->groupUser(), "local_administrator = no");
        Token token;
        ASSERT_EQ(directory->runningAccountToken(token), S_OK);
        // Membership in an ordinary domain group reaches the token as well, not just the
        // well-known groups.
        EXPECT_TRUE(has(token, sidOf(dc_->operatorsGroupSid())));
    }
}

TEST_F(DirectoryDc, TheRunningAccountByItsPrincipalName) {
    // The configured account is the name the controller is bound with, and the token is that
    // account's: a user principal name is looked up as one, whatever its first part.
    struct Case {
        const char* what;
        SambaAccount account;
        std::string sid;
    };
    // Takes the account by value and replaces the name in the copy, so password and SID stay those
    // of the real account and a logon under the new name can still succeed.
    auto named = [](SambaAccount account, std::string name) {
        account.name = std::move(name);
        return account;
    };
    const std::string principalSid = dc_->principalUser().sid, plainSid = dc_->plainUser().sid;
    const Case cases[] = {
        {"a user principal name whose first part is no sAMAccountName",
         named(dc_->principalUser(), dc_->principalName()), principalSid},
        {"the same in other letter case", named(dc_->principalUser(), upper(dc_->principalName())),
         principalSid},
        {"sAMAccountName@domain of an account without that principal name",
         named(dc_->plainUser(), "vorn.user@" + dc_->dnsDomain()), plainSid},
        {"the same with the domain in upper case", named(dc_->plainUser(), "vorn.user@RAVEN.TEST"), plainSid},
        {"a bare sAMAccountName", dc_->principalUser(), principalSid},
    };
    for (const Case& c : cases) {
        // A directory of its own for each spelling, so that no identity resolved for an earlier
        // row can answer for the next.
        auto directory = directoryAs(c.account, "local_administrator = no");
        Token token;
        ASSERT_EQ(directory->runningAccountToken(token), S_OK) << c.what << ": " << c.account.name;
        EXPECT_EQ(token.user.sid, sidOf(c.sid)) << c.what;
    }
}

TEST_F(DirectoryDc, ServerQualifiedPathsBindTheControllerOnly) {
    // Records connections for the whole test; the count is checked at the very end, after the
    // binds by path and through dsBind().
    ConnectionRecorder other;
    const std::string otherServer = other.host() + ":" + std::to_string(other.port());
    const std::string dn = dc_->plainUser().dn;
    struct Case {
        std::string server;
        HRESULT expected;
    };
    const Case cases[] = {
        // The controller by the address it is configured by, or by the name its rootDSE gives, with
        // its port or none.
        {dc_->host(), S_OK},
        {dc_->host() + ":389", S_OK},
        {"dc1.raven.test", S_OK},
        {"DC1.RAVEN.TEST:389", S_OK},
        // Everything else, before anything is sent there.
        {otherServer, E_WRONG_TARGET_NAME},
        {dc_->host() + ":3899", E_WRONG_TARGET_NAME},
        {"dc1.raven.test:3899", E_WRONG_TARGET_NAME},
        {"dc2.raven.test", E_WRONG_TARGET_NAME},
    };
    for (const Case& c : cases) {
        // Once on a fresh directory (the controller's name not known yet), once after an object was
        // bound without a server.
        for (bool connected : {false, true}) {
            // A new directory in each round, since the name the controller reports would otherwise
            // be known from the round before.
            auto directory = directoryAs(dc_->plainUser());
            AdsObjectPtr object;
            if (connected) {
                // The bind without a server makes the connection; the checks that follow then run
                // with the controller already known.
                ASSERT_EQ(directory->getObject("LDAP://" + dc_->baseDn(), object), S_OK);
            }
            const std::string path = "LDAP://" + c.server + "/" + dn;
            EXPECT_EQ(directory->getObject(path, object), c.expected)
                << path << (connected ? " (connected)" : "");
            if (c.expected == S_OK && object) {
                // The server part must not change which object is found, so the name is read back.
                EXPECT_EQ(text(*object, "distinguishedName"), dn) << path;
            }
        }
    }
    // DsBind likewise.
    auto directory = directoryAs(dc_->plainUser());
    std::unique_ptr<DsBinding> binding;
    EXPECT_EQ(directory->dsBind("\\\\DC1.raven.test", "", binding), 0u);
    EXPECT_NE(binding, nullptr);
    EXPECT_EQ(directory->dsBind("\\\\" + other.host(), "", binding), ERROR_WRONG_TARGET_NAME);
    EXPECT_EQ(binding, nullptr);
    EXPECT_EQ(other.connections(), 0) << "sent: " << other.received();
}

TEST_F(DirectoryDc, CredentialsAndTheSecretFile) {
    // Wrong password: logon failure, everywhere.
    SambaAccount wrong = dc_->plainUser();
    wrong.password = "Not-the-password-42";
    // Capturing starts before the directory is made, so anything printed at its creation, during
    // the failed logons or at the refused file is searched for the passwords.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto directory = directoryAs(wrong);
    AdsObjectPtr object;
    EXPECT_EQ(directory->getObject("LDAP://rootDSE", object), E_LOGON_FAILURE);
    std::unique_ptr<DsBinding> binding;
    EXPECT_EQ(directory->dsBind("", "", binding), ERROR_LOGON_FAILURE);
    Token token;
    EXPECT_EQ(directory->runningAccountToken(token), E_LOGON_FAILURE);

    // A secret file others can read is refused before anything is sent.
    auto good = directoryAs(dc_->plainUser());
    // directoryAs() adds its machine at the end of the list, so back() is the one that belongs to
    // `good`.
    std::filesystem::path secret = machines_.back()->dir() / "account.secret";
    std::filesystem::permissions(secret, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    // The mode was changed after the directory was made and is still noticed, because the file is
    // examined when a call needs the password.
    EXPECT_EQ(good->getObject("LDAP://rootDSE", object), E_BAD_CONFIGURATION);
    std::string error = good->configurationError();
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // The error names the file, so that whoever runs the program can find it, but neither it nor
    // the output may hold a password.
    EXPECT_NE(error.find("account.secret"), std::string::npos) << error;
    for (const std::string& text : {out, error, directory->configurationError()}) {
        EXPECT_EQ(text.find(dc_->plainUser().password), std::string::npos);
        EXPECT_EQ(text.find(wrong.password), std::string::npos);
    }
}

TEST_F(DirectoryDc, ABrokenConnectionIsOpenedAfreshAtTheNextCall) {
    // Declared before the directory, so it is destroyed after it and the relay outlives the
    // connection that runs through it.
    CuttableRelay relay(dc_->host(), 389);
    auto directory = directoryThrough(dc_->plainUser(), relay.port());
    // Opens the connection that is cut below, and gives an object bound before the break for the
    // last check.
    auto user = bind(*directory, "LDAP://" + dc_->plainUser().dn);
    ASSERT_NE(user, nullptr);

    relay.cut();
    // The call that meets the broken connection fails; nothing is retried within it.
    AdsObjectPtr object;
    EXPECT_EQ(directory->getObject("LDAP://rootDSE", object), E_DS_SERVER_DOWN);
    EXPECT_EQ(object, nullptr);
    // The next call opens a new connection, also for objects bound before.
    EXPECT_EQ(directory->getObject("LDAP://rootDSE", object), S_OK);
    Variant groups;
    // tokenGroups is fetched on request, so this read has to go to the controller and shows that
    // the old object uses the new connection.
    EXPECT_EQ(user->get("tokenGroups", groups), S_OK);
}

TEST_F(DirectoryDc, WriteDacAloneSufficesForTheDacl) {
    // The account may change the DACL but neither owner nor SACL: only a write limited to the DACL by
    // the security-descriptor-flags control gets through.
    std::string dn =
        dc_->createMailStore("Store WriteDac", "D:(A;;RPLCLORC;;;AU)(A;;WD;;;" + dc_->plainUser().sid +
                                                   ")(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;DA)");
    auto directory = directoryAs(dc_->plainUser());
    auto store = bind(*directory, "LDAP://" + dn);
    ASSERT_NE(store, nullptr);
    auto sd = descriptorOf(*store);
    DispatchPtr aclObject;
    ASSERT_EQ(sd->getDiscretionaryAcl(aclObject), S_OK);
    std::shared_ptr<AdsAccessControlList> acl;
    ASSERT_EQ(queryInterface(aclObject, acl), S_OK);
    AdsAccessControlEntryPtr ace;
    createAccessControlEntry(ace);
    ace->putAccessMask(ADS_RIGHT_DS_CONTROL_ACCESS);
    ace->putAceType(ADS_ACETYPE_ACCESS_ALLOWED_OBJECT);
    ace->putFlags(ADS_FLAG_OBJECT_TYPE_PRESENT);
    ace->putObjectType(std::string("{") + upper(kSendAs) + "}");
    // Given by name this time, so it has to be resolved to a SID before the write; the text
    // checked below holds the SID.
    ace->putTrustee("RAVEN\\vorn.user");
    ASSERT_EQ(acl->addAce(ace), S_OK);
    ASSERT_EQ(store->put("nTSecurityDescriptor", Variant::fromObject(sd)), S_OK);
    ASSERT_EQ(store->setInfo(), S_OK);
    // The flags field is empty because no inheritance flag was set on this entry, unlike the CI in
    // the grant test.
    EXPECT_NE(dc_->sddlOf(dn).find(std::string("(OA;;CR;") + kSendAs + ";;" + dc_->plainUser().sid + ")"),
              std::string::npos)
        << dc_->sddlOf(dn);
}

TEST_F(DirectoryDc, ADescriptorTheAccountMayNotRead) {
    // The entry for authenticated users lacks RC, the right to read the descriptor, which the
    // other stores grant.
    std::string dn =
        dc_->createMailStore("Store Unreadable", "D:(A;;RPLCLO;;;AU)(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;DA)");
    auto directory = directoryAs(dc_->plainUser());
    SecurityDescriptor sd;
    EXPECT_EQ(directory->getNamedSecurityInfo(dn, 7, sd), platform::security::ERROR_ACCESS_DENIED);
    auto store = bind(*directory, "LDAP://" + dn);
    ASSERT_NE(store, nullptr) << "the object itself is visible";
    Variant v;
    // The same refusal shows in two ways: the call by name reports that access is denied, while
    // the attribute on a bound object is simply absent.
    EXPECT_EQ(store->get("nTSecurityDescriptor", v), E_ADS_PROPERTY_NOT_FOUND);
}

TEST_F(DirectoryDc, RunsWithTheUsersKerberosCredentials) {
    // No account and no secret in the settings: a SASL/GSSAPI bind with the ticket of the user.
    machines_.push_back(std::make_unique<TempMachine>());
    TempMachine& m = *machines_.back();
    dc_->kinit(dc_->groupUser(), m.dir() / "krb5.conf", m.dir() / "ccache");
    // These variables belong to the whole process and tell the Kerberos library where its settings
    // and tickets are. They are set before the directory is used and removed at the end, so that
    // later tests do not pick up this ticket.
    setenv("KRB5_CONFIG", (m.dir() / "krb5.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + (m.dir() / "ccache").string()).c_str(), 1);
    m.writeFile("machine.ini", "[directory]\nserver = " + dc_->host() + ":389\ndns_domain = " +
                                   dc_->dnsDomain() + "\nsasl = GSSAPI\nlocal_administrator = no\n");
    auto directory = makeDirectory(m.config());
    auto root = bind(*directory, "LDAP://rootDSE");
    ASSERT_NE(root, nullptr) << directory->configurationError();
    Token token;
    ASSERT_EQ(directory->runningAccountToken(token), S_OK);
    // With no account configured, the token's user can come from the ticket alone.
    EXPECT_EQ(token.user.sid, sidOf(dc_->groupUser().sid));
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5CCNAME");
}

} // namespace
