/*
 * Checks the pure text side of the directory code, without a server: taking directory paths apart,
 * spelling GUIDs, escaping values for search filters, naming well-known accounts and mapping LDAP
 * results to Windows status codes. Paths and GUID texts run as parameterized suites, where one row
 * is one test; the other checks loop over local tables or compare directly. Text from a caller
 * ends up in a bind or a filter, so the tables hold malformed input beside the good. A refused
 * path must give its exact status, because a bad path form and a bad GUID are told apart by it.
 */
#include <gtest/gtest.h>
#include <ldap.h>

#include <cctype>

#include "platform/directory/ads_path.h"

namespace {

using namespace platform::directory;
using platform::security::Guid;
using platform::security::Sid;

// A path and what parsing it must give. In a row with a failure status the columns after `status`
// are fillers that the test does not compare.
struct PathCase {
    const char* path;
    HRESULT status;
    AdsPath::Kind kind;
    const char* server;
    // 0 stands for a path that names no port.
    int port;
    // Empty for the rootDSE and GUID kinds, which carry no name.
    const char* dn;
};

class AdsPathParsing : public ::testing::TestWithParam<PathCase> {};

TEST_P(AdsPathParsing, GivesKindServerAndName) {
    const PathCase& c = GetParam();
    AdsPath out;
    out.dn = "untouched";
    EXPECT_EQ(parseAdsPath(c.path, out), c.status) << c.path;
    if (c.status != S_OK) {
        EXPECT_EQ(out.dn, "untouched") << "a failed parse leaves the result alone";
        return;
    }
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.server, c.server);
    EXPECT_EQ(out.port, c.port);
    EXPECT_EQ(out.dn, c.dn);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AdsPathParsing,
    ::testing::Values(
        PathCase{"LDAP://rootDSE", S_OK, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://ROOTDSE", S_OK, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://dc1.example.test/rootDSE", S_OK, AdsPath::Kind::RootDse, "dc1.example.test", 0, ""},
        PathCase{"LDAP://CN=Store,CN=Servers,DC=x", S_OK, AdsPath::Kind::DistinguishedName, "", 0,
                 "CN=Store,CN=Servers,DC=x"},
        PathCase{"LDAP://dc1:3268/CN=a,DC=x", S_OK, AdsPath::Kind::DistinguishedName, "dc1", 3268,
                 "CN=a,DC=x"},
        // A slash inside a name: escaped in the path, plain in the LDAP name; an unescaped one after
        // an "=" is part of the name, not a server separator.
        PathCase{"LDAP://CN=a\\/b,DC=x", S_OK, AdsPath::Kind::DistinguishedName, "", 0, "CN=a/b,DC=x"},
        PathCase{"LDAP://CN=a/b,DC=x", S_OK, AdsPath::Kind::DistinguishedName, "", 0, "CN=a/b,DC=x"},
        // Something that is no distinguished name is still bound as one; the server refuses it.
        PathCase{"LDAP://not a dn", S_OK, AdsPath::Kind::DistinguishedName, "", 0, "not a dn"},
        PathCase{"LDAP://<GUID=0b0c0d0e-0f10-1112-1314-151617181920>", S_OK, AdsPath::Kind::Guid, "", 0, ""},
        PathCase{"ldap://rootDSE", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"GC://rootDSE", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP:rootDSE", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://dc1/", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://dc1:0/rootDSE", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://dc1:x/rootDSE", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""},
        PathCase{"LDAP://<SID=S-1-5-32-544>", E_ADS_BAD_PATHNAME, AdsPath::Kind::RootDse, "", 0, ""}));

// The GUID of "LDAP://<GUID=...>" is checked here: a text that is not a GUID is a failed bind with
// the server's invalid-name status and never reaches a request.
struct GuidCase {
    const char* text;
    bool valid;
};

class GuidPathParsing : public ::testing::TestWithParam<GuidCase> {};

TEST_P(GuidPathParsing, AcceptsOnlyGuids) {
    const GuidCase& c = GetParam();
    AdsPath out;
    // The row's text is put between the brackets unchanged, so a text with a ">" of its own closes
    // the bracket early and must still be refused.
    HRESULT hr = parseAdsPath(std::string("LDAP://<GUID=") + c.text + ">", out);
    if (!c.valid) {
        EXPECT_EQ(hr, E_DS_INVALID_DN_SYNTAX) << c.text;
        return;
    }
    ASSERT_EQ(hr, S_OK) << c.text;
    EXPECT_EQ(out.kind, AdsPath::Kind::Guid);
    // The valid rows are spellings of one GUID, so one expected text serves them all. In
    // objectGUID byte order the first three groups are reversed: 0b0c0d0e becomes 0e0d0c0b, 0f10
    // becomes 100f and 1112 becomes 1211, while the last eight bytes keep their order.
    EXPECT_EQ(guidBindingText(out.guid), "0e0d0c0b-100f-1211-1314-151617181920");
}

INSTANTIATE_TEST_SUITE_P(Texts, GuidPathParsing,
                         ::testing::Values(
                             // 32 digits in objectGUID byte order.
                             GuidCase{"0b0c0d0e0f1011121314151617181920", true},
                             GuidCase{"0B0C0D0E0F1011121314151617181920", true},
                             GuidCase{"0e0d0c0b-100f-1211-1314-151617181920", true},
                             GuidCase{"{0E0D0C0B-100F-1211-1314-151617181920}", true}, GuidCase{"", false},
                             GuidCase{"*", false}, GuidCase{"0e0d0c0b-100f-1211-1314-15161718192", false},
                             GuidCase{"0b0c0d0e0f101112131415161718192g", false},
                             GuidCase{"*)(objectClass=*", false},
                             GuidCase{" 0e0d0c0b-100f-1211-1314-151617181920", false},
                             GuidCase{"0e0d0c0b-100f-1211-1314-151617181920>(x", false}));

TEST(FilterEscaping, EscapesTheFilterSpecialsAndNothingElse) {
    // The C++ literals double each backslash: "a\\2ab" is the escape \2a followed by the letter b.
    // The row with a NUL gives its length, 5, since a plain literal would end at the NUL. Letters
    // outside ASCII pass through unchanged.
    struct {
        std::string in, out;
    } cases[] = {
        {"plain name", "plain name"},
        {"a*b", "a\\2ab"},
        {"(x)", "\\28x\\29"},
        {"back\\slash", "back\\5cslash"},
        {std::string("nul\0x", 5), "nul\\00x"},
        {"*)(objectClass=*", "\\2a\\29\\28objectClass=\\2a"},
        {"Jürgen", "Jürgen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeFilterValue(c.in), c.out) << c.in;
    }
}

TEST(FilterEscaping, LeavesNoFilterSyntaxInHostileValues) {
    // Whatever the value, the escaped text holds no parenthesis or asterisk and every backslash starts
    // a two-digit escape: it stays one assertion value.
    for (std::string hostile : {"*)(|(objectClass=*", "a)(b", "\\", "(((", "x\\2a"}) {
        std::string escaped = escapeFilterValue(hostile);
        EXPECT_EQ(escaped.find_first_of("()*"), std::string::npos) << escaped;
        for (std::size_t i = escaped.find('\\'); i != std::string::npos; i = escaped.find('\\', i + 1)) {
            // An assertion, because the next check reads both characters after the backslash. The
            // subtraction cannot wrap: a backslash was found, so the text is not empty.
            ASSERT_LE(i + 2, escaped.size() - 1) << escaped;
            // The casts are needed because isxdigit() is undefined for a negative char.
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(escaped[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(escaped[i + 2])))
                << escaped;
        }
    }
}

TEST(FilterEscaping, BinaryValuesAsTheRightsToolBuildsThem) {
    // S-1-5-32-544 in bytes: revision 1, two sub-authorities, the authority 5 in six bytes with
    // the highest first, then 32 and 544 (0x220) in four bytes each with the lowest first. Bytes
    // that are printable, such as 0x20, are escaped as well.
    Sid admins = platform::security::wellknown::builtinAdministrators();
    EXPECT_EQ(escapeFilterBytes(admins.toBytes()),
              "\\01\\02\\00\\00\\00\\00\\00\\05\\20\\00\\00\\00\\20\\02\\00\\00");
    EXPECT_EQ(escapeFilterBytes({}), "");
}

TEST(WellKnownTrustees, NamesAsTheDirectoryInterfacesRenderThem) {
    struct {
        const char* sid;
        const char* name;
    } cases[] = {
        {"S-1-1-0", "Everyone"},
        {"S-1-5-11", "NT AUTHORITY\\Authenticated Users"},
        {"S-1-5-10", "NT AUTHORITY\\SELF"},
        {"S-1-5-18", "NT AUTHORITY\\SYSTEM"},
        {"S-1-3-0", "CREATOR OWNER"},
        {"S-1-5-32-544", "BUILTIN\\Administrators"},
        {"S-1-5-32-554", "BUILTIN\\Pre-Windows 2000 Compatible Access"},
        {"S-1-5-9", "NT AUTHORITY\\ENTERPRISE DOMAIN CONTROLLERS"},
    };
    // Goes from SID to name and back again, so the two lookups cannot drift apart.
    for (const auto& c : cases) {
        Sid sid;
        ASSERT_EQ(Sid::fromString(c.sid, sid), S_OK);
        EXPECT_EQ(wellKnownTrusteeName(sid), c.name);
        Sid back;
        ASSERT_TRUE(wellKnownTrusteeSid(c.name, back)) << c.name;
        EXPECT_EQ(back, sid);
    }
    Sid back;
    EXPECT_TRUE(wellKnownTrusteeSid("builtin\\administrators", back)) << "names are compared without case";
    // An account of a domain is not well known: its name gives no SID here and its SID gives an
    // empty name, which leaves the lookup to the directory.
    EXPECT_FALSE(wellKnownTrusteeSid("RAVEN\\Administrator", back));
    Sid domainUser;
    ASSERT_EQ(Sid::fromString("S-1-5-21-1-2-3-1104", domainUser), S_OK);
    EXPECT_TRUE(wellKnownTrusteeName(domainUser).empty());
}

// A failure is a Win32 code in the low 16 bits under 0x8007: 0x80070005 is code 5, access denied,
// and 0x8007203A is code 8250, server down.
TEST(LdapStatus, MapsAsWindowsDoes) {
    EXPECT_EQ(win32FromLdap(LDAP_SUCCESS), 0u);
    EXPECT_EQ(hresultFromLdap(LDAP_NO_SUCH_OBJECT), static_cast<HRESULT>(0x80072030u));
    EXPECT_EQ(hresultFromLdap(LDAP_SERVER_DOWN), static_cast<HRESULT>(0x8007203Au));
    EXPECT_EQ(hresultFromLdap(LDAP_INSUFFICIENT_ACCESS), static_cast<HRESULT>(0x80070005u));
    EXPECT_EQ(hresultFromLdap(LDAP_INVALID_CREDENTIALS), static_cast<HRESULT>(0x8007052Eu));
    EXPECT_EQ(hresultFromLdap(LDAP_INVALID_DN_SYNTAX), static_cast<HRESULT>(0x80072032u));
    EXPECT_EQ(hresultFromLdap(LDAP_UNWILLING_TO_PERFORM), static_cast<HRESULT>(0x80072035u));
}

} // namespace
