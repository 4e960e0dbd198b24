#pragma once
// A throw-away Active Directory domain controller for integration tests: Samba's AD DC, set up in
// a temporary folder once per test program (from a provisioned template kept in the temporary
// folder, which the first test program on the machine provisions), listening on a loopback address of its own
// (127.0.0.N, so that several test programs can run at once), and removed when the program ends
// (the DC is stopped, the folder deleted). The DC also stops by itself when the test program dies:
// it runs in Samba's interactive mode and ends when its standard input, a pipe held by the test
// program, is closed.
//
// Contents besides what provisioning creates:
//   - the classes msExchMDB and msExchPrivateMDB (a subclass of msExchMDB; possible superiors
//     container and organizationalUnit) with a default security descriptor that lets
//     Authenticated Users read the store objects;
//   - the users plainUser() (no group beyond Domain Users), adminUser() (a member of Domain Admins,
//     so BUILTIN\Administrators through the domain), groupUser() (a member of the global group
//     "Vorn Operators", operatorsGroupDn()) and principalUser() (no group beyond Domain Users, with a
//     user principal name whose first part is not its sAMAccountName, principalName());
//   - the OU storesOu() ("OU=Vorn Stores,<domain>") in which tests create mail-store objects with
//     the security descriptors they need (createMailStore).
//
// Use: `auto& dc = SambaDc::shared();` in a test (provisions on first use). When the samba program
// is not installed, SambaDc::skipReason() says so and tests GTEST_SKIP with it, loudly; every other
// failure to provision or start raises std::runtime_error, so the test fails -- it is never skipped.

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

struct SambaAccount {
    std::string name;     // sAMAccountName
    std::string password; // throw-away, generated per fixture
    std::string dn;
    std::string sid; // S-1-5-21-...
};

class SambaDc {
public:
    // The one DC of this test program, provisioned and started on first call. Raises
    // std::runtime_error with the reason (and the tail of Samba's log) when it cannot be made.
    static SambaDc& shared();
    // Non-empty when Samba is not installed: the text to skip with.
    static std::string skipReason();

    const std::string& host() const { return host_; } // "127.0.0.N"
    int port() const { return 389; }
    const std::string& dnsDomain() const { return dnsDomain_; }   // "raven.test"
    const std::string& netbiosDomain() const { return netbios_; } // "RAVEN"
    const std::string& baseDn() const { return baseDn_; }         // "DC=raven,DC=test"
    std::string configurationDn() const { return "CN=Configuration," + baseDn_; }
    std::string schemaDn() const { return "CN=Schema," + configurationDn(); }
    const std::string& domainSid() const { return domainSid_; }
    std::string storesOu() const { return "OU=Vorn Stores," + baseDn_; }
    std::string operatorsGroupDn() const { return "CN=Vorn Operators,CN=Users," + baseDn_; }

    const SambaAccount& administrator() const { return administrator_; }
    const SambaAccount& plainUser() const { return plainUser_; }
    const SambaAccount& adminUser() const { return adminUser_; }
    const SambaAccount& groupUser() const { return groupUser_; }
    const SambaAccount& principalUser() const { return principalUser_; }
    // principalUser()'s userPrincipalName.
    std::string principalName() const { return "mailbox.rights@" + dnsDomain_; }
    // The SID text of the "Vorn Operators" group.
    const std::string& operatorsGroupSid() const { return operatorsSid_; }

    // The [directory] section of a machine.ini that runs as `account`, with its password written to
    // `secretFile` (mode 0600). `extra` lines are appended to the section.
    std::string directoryIni(const SambaAccount& account, const std::filesystem::path& secretFile,
                             std::string_view extra = "") const;

    // Creates an msExchPrivateMDB object "CN=<cn>,<storesOu()>" whose nTSecurityDescriptor is the
    // given SDDL (with "D:" only, the owner and group are Domain Admins), replacing an object of that
    // name left by an earlier test. Returns its distinguished name.
    std::string createMailStore(std::string_view cn, std::string_view sddl);
    // Creates any object from LDIF ("dn: ...\nobjectClass: ...\n...") / changes objects with an LDIF
    // change record, through the DC's own database tools. Raises on failure, with their output.
    void ldbAdd(std::string_view ldif);
    void ldbModify(std::string_view ldif, std::string_view controls = "");
    void ldbDelete(std::string_view dn);
    // ldbsearch against the DC (an independent client): its LDIF output. `controls` as ldbsearch's
    // --controls (e.g. "sd_flags:1:4"); `attributes` separated by blanks.
    std::string ldbSearch(std::string_view base, std::string_view scope, std::string_view filter,
                          std::string_view attributes, std::string_view controls = "");
    // The object's nTSecurityDescriptor as SDDL, read with ldbsearch (owner, group and DACL).
    std::string sddlOf(std::string_view dn);
    // The objectGUID of an object in the dashed text form.
    std::string guidOf(std::string_view dn);

    // Kerberos for SASL/GSSAPI binds: writes a krb5.conf for the DC's realm to `krb5Conf` and gets
    // `account` a ticket in the credential cache `ccache` (kinit). The DC answers for the service
    // principal ldap/<host()>. Raises on failure.
    void kinit(const SambaAccount& account, const std::filesystem::path& krb5Conf,
               const std::filesystem::path& ccache) const;

    // The folder of the provisioned DC (for diagnostics).
    const std::filesystem::path& directory() const { return dir_; }

    ~SambaDc();
    SambaDc(const SambaDc&) = delete;
    SambaDc& operator=(const SambaDc&) = delete;

private:
    SambaDc();
    void provision();
    void provisionTemplate(const std::filesystem::path& templ);
    void start();
    void populate();
    void stop();

    std::filesystem::path dir_;
    std::string host_;
    int lockFd_ = -1;
    std::filesystem::path lockPath_;
    int stdinPipe_ = -1;
    int pid_ = -1;
    std::string dnsDomain_ = "raven.test";
    std::string netbios_ = "RAVEN";
    std::string baseDn_ = "DC=raven,DC=test";
    std::string domainSid_;
    std::string operatorsSid_;
    SambaAccount administrator_, plainUser_, adminUser_, groupUser_, principalUser_;
};

} // namespace testing_support
