// Self-relative security descriptors: round trips, a descriptor laid out by hand, the text form, and
// malformed input -- every fault is an error status, never a crash or a read outside the input.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/common/mutator.h"
#include "security_fixtures.h"

namespace {

using namespace security_test;
using Bytes = std::vector<std::uint8_t>;

// Checks SecurityDescriptor from both sides: fixture models are written to bytes, parsed back and
// compared, and valid bytes are damaged to see that parsing refuses them. Small helpers read and
// patch little-endian fields, following the offsets and sizes stored in the bytes to find the ACL
// entry to change. Every refusal, in reading as in writing, is expected to give this one status,
// and the tests that look at the output expect it unchanged. The random test at the end sends
// whatever still parses through the writer, the parser, the text form and the access check.
const HRESULT kInvalidDescriptor = HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR);

// The caller must make sure that four bytes exist from `at` on; nothing is checked here. Each byte
// is widened before its shift because a plain uint8_t becomes a signed int, which a top byte of
// 0x80 or more would overflow.
std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void putU16At(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32At(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
std::uint16_t u16At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Header offsets and the places of the first two DACL entries in a written descriptor.
std::size_t daclAt(const Bytes& b) {
    // Header byte 16 holds the DACL offset, counted from the start of the descriptor. A descriptor
    // without a DACL list stores no usable place here, so these helpers are for bytes that have
    // one.
    return u32At(b, 16);
}
std::size_t firstAceAt(const Bytes& b) {
    // An ACL header is 8 bytes: revision at 0, size at 2, entry count at 4. The damage cases patch
    // those same places.
    return daclAt(b) + 8;
}
std::size_t secondAceAt(const Bytes& b) {
    // The 16-bit size at byte 2 of an ACE leads to the next one, so the first entry's size must
    // still be intact when this is called.
    return firstAceAt(b) + u16At(b, firstAceAt(b) + 2);
}

// Owner, group and a DACL whose first entry is an object ACE (Send-As for the account) and whose
// second a plain allow ACE for Everyone; the DACL comes first, the group last.
SecurityDescriptor simpleDescriptor() {
    // The sizes matter to the damage cases. The object ACE is 4 header + 4 mask + 4 flags + 16
    // GUID + 28 SID = 56 bytes, the plain one 4 + 4 + 12 = 20, and the ACL 8 + 56 + 20 = 84.
    // Changing an entry here means recalculating the sizes and counts patched in there.
    return storeDescriptor({Ace::allowedObject(account(), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs()),
                            Ace::allowed(wellknown::everyone(), ADS_RIGHT_DS_READ_PROP)});
}

TEST(DescriptorRoundTrip, EveryPartAndAceKindSurvives) {
    const SecurityDescriptor cases[] = {
        richDescriptor(),
        simpleDescriptor(),
        storeDescriptor({}), // empty DACL
        [] {                 // NULL DACL: present, no list
            // storeDescriptor sets SE_DACL_PRESENT, and resetting only the list leaves that flag
            // standing. This differs from the empty DACL above: in Windows a NULL DACL grants
            // everyone full access, an empty one grants nothing.
            SecurityDescriptor sd = storeDescriptor({});
            sd.dacl.reset();
            return sd;
        }(),
        [] { // no DACL, no owner, resource manager control byte
            SecurityDescriptor sd;
            sd.group = wellknown::localSystem();
            sd.control = SE_RM_CONTROL_VALID;
            sd.resourceManagerControl = 0x5A;
            return sd;
        }(),
        [] { // the reserved compound type is kept as it is
            SecurityDescriptor sd = storeDescriptor({});
            Ace compound;
            compound.type = ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
            // Eight bytes keep the ACE size a multiple of 4, which parsing demands.
            compound.applicationData = {1, 2, 3, 4, 5, 6, 7, 8};
            sd.dacl->add(compound);
            return sd;
        }(),
    };
    for (const SecurityDescriptor& model : cases) {
        Bytes bytes = bytesOf(model);
        SecurityDescriptor parsed;
        ASSERT_EQ(SecurityDescriptor::parse(bytes, parsed), S_OK) << model.toSddl();
        // The parsed model cannot equal the source exactly, since the written form carries
        // SE_SELF_RELATIVE. The two present flags are added for models that hold a list without
        // the flag; the fixtures used here already set them.
        SecurityDescriptor expected = model;
        expected.control |= SE_SELF_RELATIVE;
        if (model.dacl) {
            expected.control |= SE_DACL_PRESENT;
        }
        if (model.sacl) {
            expected.control |= SE_SACL_PRESENT;
        }
        EXPECT_EQ(parsed, expected) << model.toSddl();
        // Writing the parsed model again must give the same bytes, so the layout depends on the
        // model alone.
        EXPECT_EQ(bytesOf(parsed), bytes) << model.toSddl();
        EXPECT_EQ(parsed.hasNullDacl(), model.hasNullDacl());
    }
}

TEST(DescriptorRoundTrip, ObjectAceFieldsAndFlagsAreKept) {
    SecurityDescriptor parsed;
    ASSERT_EQ(SecurityDescriptor::parse(bytesOf(richDescriptor()), parsed), S_OK);
    // The indexes follow the order in richDescriptor: 2 is Receive-As with both GUIDs, 3 has only
    // the inherited GUID, and 7 is the callback ACE added last.
    const Ace& withBoth = parsed.dacl->aces[2];
    EXPECT_EQ(withBoth.type, ACCESS_ALLOWED_OBJECT_ACE_TYPE);
    EXPECT_EQ(withBoth.objectType, receiveAs());
    EXPECT_EQ(withBoth.inheritedObjectType, storeObjectGuid());
    EXPECT_EQ(withBoth.objectFlags(), ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT);
    const Ace& inheritedOnly = parsed.dacl->aces[3];
    EXPECT_FALSE(inheritedOnly.objectType);
    EXPECT_EQ(inheritedOnly.inheritedObjectType, storeObjectGuid());
    EXPECT_EQ(inheritedOnly.flags, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE);
    // No fixture sets a revision, so this value comes from the Acl itself. Object ACEs need it:
    // the same list marked ACL_REVISION is refused by both writer and parser.
    EXPECT_EQ(parsed.dacl->revision, ACL_REVISION_DS);
    EXPECT_EQ(parsed.dacl->aces[7].applicationData, (Bytes{'a', 'r', 't', 'x', 0, 0, 0, 0}));
}

// The offsets add up from the 20-byte header: owner at 20 with 16 bytes, group at 36 with 12, DACL
// at 48 with 32, which ends at 80, two bytes before the end of the input. The control bytes 0x04,
// 0x80 are SE_DACL_PRESENT and SE_SELF_RELATIVE. The ACE claims 24 bytes, though mask, header and
// SID need only 20.
TEST(DescriptorRoundTrip, LayoutWrittenByAnotherProducerIsRead) {
    // Owner first, then group, then a DACL whose entry is padded beyond its SID; bytes follow the end.
    const Bytes bytes = {
        0x01, 0x00, 0x04, 0x80, 20,   0, 0, 0, 36,   0,    0, 0, 0,    0,    0, 0, 48,   0, 0, 0, // header
        0x01, 0x02, 0,    0,    0,    0, 0, 5, 0x20, 0,    0, 0, 0x20, 0x02, 0, 0,                // owner BA
        0x01, 0x01, 0,    0,    0,    0, 0, 5, 0x12, 0,    0, 0,                                  // group SY
        0x02, 0x00, 32,   0,    1,    0, 0, 0, // ACL header
        0x00, 0x00, 24,   0,    0x30, 0, 0, 0, 0x01, 0x01, 0, 0, 0,    0,    0, 5, 0x0B, 0, 0, 0,
        0,    0,    0,    0, // ACE
        0xEE, 0xEE,          // beyond
    };
    SecurityDescriptor sd;
    ASSERT_EQ(SecurityDescriptor::parse(bytes, sd), S_OK);
    EXPECT_EQ(sd.owner, wellknown::builtinAdministrators());
    EXPECT_EQ(sd.group, wellknown::localSystem());
    ASSERT_TRUE(sd.dacl);
    ASSERT_EQ(sd.dacl->aces.size(), 1u);
    // The entry compares equal to one built without padding, so the four spare bytes must not
    // surface in the model.
    EXPECT_EQ(sd.dacl->aces[0], Ace::allowed(wellknown::authenticatedUsers(), 0x30));
    EXPECT_EQ(sd.toSddl(), "O:BAG:SYD:(A;;RPWP;;;AU)");
}

TEST(DescriptorText, SddlNamesAliasesObjectTypesAndFlags) {
    // Each entry shows one rule of the text form. The last mask, 0x100000 | 0x10, is printed whole
    // as 0x100010 because SYNCHRONIZE has no two-letter name, while the full directory mask breaks
    // down into names. The AI after P comes from the auto-inherited flag that storeDescriptor
    // sets.
    SecurityDescriptor sd = storeDescriptor(
        {Ace::deniedObject(wellknown::everyone(), ADS_RIGHT_DS_CONTROL_ACCESS, sendAs()),
         Ace::allowedObject(account(), ADS_RIGHT_DS_CONTROL_ACCESS, receiveAs(), std::nullopt,
                            CONTAINER_INHERIT_ACE),
         Ace::allowed(wellknown::builtinAdministrators(), kDirectoryGenericMapping.genericAll,
                      INHERITED_ACE | OBJECT_INHERIT_ACE),
         Ace::allowed(wellknown::authenticatedUsers(), SYNCHRONIZE | ADS_RIGHT_DS_READ_PROP)});
    sd.control |= SE_DACL_PROTECTED;
    const std::string admins = domainAdmins().toString();
    EXPECT_EQ(sd.toSddl(), "O:" + admins + "G:" + admins +
                               "D:PAI(OD;;CR;ab721a54-1e2f-11d0-9819-00aa0040529b;;WD)"
                               "(OA;CI;CR;ab721a56-1e2f-11d0-9819-00aa0040529b;;" +
                               account().toString() +
                               ")(A;OIID;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;0x100010;;;AU)");

    // With neither owner nor group, the O: and G: parts are left out altogether.
    SecurityDescriptor nullDacl;
    nullDacl.control = SE_DACL_PRESENT;
    EXPECT_EQ(nullDacl.toSddl(), "D:NO_ACCESS_CONTROL");
}

TEST(DescriptorWrite, RefusesModelsThatCannotBeEncoded) {
    auto objectAceInRevision2 = simpleDescriptor();
    // Each model breaks one encoding rule: an object ACE needs the DS revision, an ACE size must
    // fit 16 bits (70000 is above 65535), the type must be known, and a plain ACE has no room for
    // a GUID. The faults are put in after the list is built.
    objectAceInRevision2.dacl->revision = ACL_REVISION;
    auto tooBig = storeDescriptor({});
    Ace big = Ace::allowed(wellknown::everyone(), 1);
    big.type = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    big.applicationData.assign(70000, 0);
    tooBig.dacl->add(big);
    auto unknownType = storeDescriptor({Ace::allowed(wellknown::everyone(), 1)});
    unknownType.dacl->aces[0].type = 0x20;
    auto guidOnPlainAce = storeDescriptor({Ace::allowed(wellknown::everyone(), 1)});
    guidOnPlainAce.dacl->aces[0].objectType = sendAs();

    for (const auto& sd : {objectAceInRevision2, tooBig, unknownType, guidOnPlainAce}) {
        // The 9 is a marker: a refused write must not clear or partly fill the caller's buffer.
        Bytes out = {9};
        EXPECT_EQ(sd.toSelfRelative(out), kInvalidDescriptor);
        EXPECT_EQ(out, Bytes{9});
    }
}

// `apply` edits the bytes in place, and `what` names the case when an expectation fails.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
};

// Each case damages the simple descriptor in one way that makes it malformed.
const std::vector<Damage>& damages() {
    // The patched numbers rely on the simple descriptor's sizes. An ACE size of 54 stays inside
    // the ACL but is no multiple of 4; 24 for the second ACE overruns the ACL by 4; 12 leaves 4
    // bytes after header and mask, while the shortest SID takes 8. Announcing a second GUID
    // swallows 16 of the SID's 28 bytes, so a SID would have to start at 0x83 instead of revision
    // 1. Six sub-authorities make the group SID 32 bytes long where 28 are left.
    static const std::vector<Damage> list = {
        {"revision 0", [](Bytes& b) { b[0] = 0; }},
        {"revision 2", [](Bytes& b) { b[0] = 2; }},
        {"absolute form", [](Bytes& b) { b[3] &= 0x7F; }},
        {"owner offset past the end", [](Bytes& b) { putU32At(b, 4, static_cast<std::uint32_t>(b.size())); }},
        {"owner offset far out", [](Bytes& b) { putU32At(b, 4, 0xFFFFFFF0u); }},
        {"owner offset into the header", [](Bytes& b) { putU32At(b, 4, 4); }},
        {"group offset at the last byte",
         [](Bytes& b) { putU32At(b, 8, static_cast<std::uint32_t>(b.size() - 1)); }},
        {"SACL offset without its flag", [](Bytes& b) { putU32At(b, 12, u32At(b, 16)); }},
        {"SACL offset out of range",
         [](Bytes& b) {
             // The flag has to be set as well, or the case would only repeat the one above, an
             // offset without its flag.
             b[2] |= SE_SACL_PRESENT;
             putU32At(b, 12, 0x10000);
         }},
        {"DACL offset without its flag",
         [](Bytes& b) { b[2] &= static_cast<std::uint8_t>(~SE_DACL_PRESENT); }},
        {"DACL offset out of range",
         [](Bytes& b) { putU32At(b, 16, static_cast<std::uint32_t>(b.size() + 4)); }},
        {"DACL revision 3", [](Bytes& b) { b[daclAt(b)] = 3; }},
        {"DACL revision 2 with an object ACE", [](Bytes& b) { b[daclAt(b)] = 2; }},
        {"ACL size below its header", [](Bytes& b) { putU16At(b, daclAt(b) + 2, 4); }},
        {"ACL size not a multiple of 4",
         [](Bytes& b) { putU16At(b, daclAt(b) + 2, u16At(b, daclAt(b) + 2) + 2); }},
        {"ACL size past the end", [](Bytes& b) { putU16At(b, daclAt(b) + 2, 0xFFFC); }},
        {"ACE count one too many", [](Bytes& b) { putU16At(b, daclAt(b) + 4, 3); }},
        {"ACE count far too many", [](Bytes& b) { putU16At(b, daclAt(b) + 4, 0xFFFF); }},
        {"ACE size past the ACL", [](Bytes& b) { putU16At(b, firstAceAt(b) + 2, 0x400); }},
        {"second ACE size past the ACL", [](Bytes& b) { putU16At(b, secondAceAt(b) + 2, 24); }},
        {"ACE size zero", [](Bytes& b) { putU16At(b, firstAceAt(b) + 2, 0); }},
        {"ACE size not a multiple of 4", [](Bytes& b) { putU16At(b, firstAceAt(b) + 2, 54); }},
        {"ACE size too small for its SID", [](Bytes& b) { putU16At(b, secondAceAt(b) + 2, 12); }},
        {"object ACE too small for its GUID", [](Bytes& b) { putU16At(b, firstAceAt(b) + 2, 20); }},
        {"object ACE announces a second GUID", [](Bytes& b) { b[firstAceAt(b) + 8] = 3; }},
        {"object ACE flags with unknown bits", [](Bytes& b) { b[firstAceAt(b) + 8] = 0x11; }},
        {"unknown ACE type", [](Bytes& b) { b[secondAceAt(b)] = 0x14; }},
        {"ACE SID revision", [](Bytes& b) { b[secondAceAt(b) + 8] = 2; }},
        {"ACE SID with 16 sub-authorities", [](Bytes& b) { b[secondAceAt(b) + 9] = 16; }},
        {"ACE SID longer than its ACE", [](Bytes& b) { b[secondAceAt(b) + 9] = 5; }},
        {"owner SID revision", [](Bytes& b) { b[u32At(b, 4)] = 0; }},
        {"owner SID with 16 sub-authorities", [](Bytes& b) { b[u32At(b, 4) + 1] = 16; }},
        {"group SID running past the end", [](Bytes& b) { b[u32At(b, 8) + 1] = 6; }},
    };
    return list;
}

TEST(DescriptorMalformed, EachDamageIsRejected) {
    const Bytes good = bytesOf(simpleDescriptor());
    SecurityDescriptor check;
    // The undamaged bytes must parse first; otherwise the rejections below would prove nothing
    // about the damage.
    ASSERT_EQ(SecurityDescriptor::parse(good, check), S_OK);
    for (const Damage& d : damages()) {
        Bytes b = good;
        d.apply(b);
        // Starting from a filled model makes any partial write to the output visible.
        SecurityDescriptor sd = richDescriptor();
        std::string why;
        EXPECT_EQ(SecurityDescriptor::parse(b, sd, &why), kInvalidDescriptor) << d.what;
        EXPECT_FALSE(why.empty()) << d.what;
        EXPECT_EQ(sd, richDescriptor()) << "out changed for " << d.what;
    }
}

TEST(DescriptorMalformed, TruncationAtEveryLengthIsRejected) {
    for (const SecurityDescriptor& model : {simpleDescriptor(), richDescriptor()}) {
        const Bytes good = bytesOf(model);
        // The full length is left out because it is valid. Every shorter one must fail only
        // because the written form ends with a needed part: bytes after the last part are
        // accepted, as the hand-made layout shows.
        for (std::size_t n = 0; n < good.size(); ++n) {
            // A copy of exactly n bytes, so that a read past it is caught by the sanitizers.
            Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            SecurityDescriptor sd;
            EXPECT_EQ(SecurityDescriptor::parse(cut, sd), kInvalidDescriptor) << "length " << n;
        }
    }
}

// Random damage of a valid descriptor: whatever the bytes, parsing ends with a status, and a
// descriptor that parses can be written back, read again unchanged, shown and checked.
TEST(DescriptorMalformed, RandomMutationsNeverCrash) {
    // Revision, control and count bytes and the edges of the byte range.
    static constexpr std::uint8_t kDescriptorInteresting[] = {0, 1, 2, 4, 5, 6, 0x10, 0x7F, 0x80, 0xFF};
    const Bytes seed = bytesOf(richDescriptor());
    // A fixed seed makes the sequence repeatable, so a reported round number can be run again.
    std::mt19937 rng(20261216);
    const Token token = accountToken(true);
    const std::vector<ObjectTypeEntry> list = rightsList();
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = seed;
        fuzz::mutate(b, rng, 4, kDescriptorInteresting);
        SecurityDescriptor sd;
        HRESULT hr = SecurityDescriptor::parse(b, sd);
        if (FAILED(hr)) {
            // Even for random bytes, a failure must be the one expected status and not some other
            // error.
            ASSERT_EQ(hr, kInvalidDescriptor);
            continue;
        }
        ++accepted;
        Bytes again;
        ASSERT_EQ(sd.toSelfRelative(again), S_OK) << "round " << round;
        SecurityDescriptor reread;
        ASSERT_EQ(SecurityDescriptor::parse(again, reread), S_OK) << "round " << round;
        // Models are compared here, not bytes, since damaged input may be laid out differently
        // from what the writer produces.
        ASSERT_EQ(reread, sd) << "round " << round;
        (void)sd.toSddl();
        std::uint32_t privilegeLength = 128, granted = 0;
        bool status = false;
        HRESULT check =
            accessCheckByType(sd, nullptr, token, ADS_RIGHT_DS_CONTROL_ACCESS, list, kDirectoryGenericMapping,
                              nullptr, privilegeLength, granted, status);
        // A descriptor that parses may still be refused by the access check, but only with this
        // status.
        ASSERT_TRUE(check == S_OK || check == kInvalidDescriptor) << "round " << round;
        // When access is denied, no granted bits may be reported.
        ASSERT_TRUE(status || granted == 0u) << "round " << round;
    }
    // The mutations must leave enough descriptors valid to exercise the writer and the check.
    EXPECT_GT(accepted, 100);
}

} // namespace
