#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/directory/dns_srv.h"

namespace {

using platform::directory::parseSrvAnswer;

void put16(std::vector<std::uint8_t>& m, unsigned v) {
    m.push_back(static_cast<std::uint8_t>(v >> 8));
    m.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void putName(std::vector<std::uint8_t>& m, std::initializer_list<const char*> labels, bool terminate = true) {
    for (const char* l : labels) {
        m.push_back(static_cast<std::uint8_t>(std::char_traits<char>::length(l)));
        for (const char* c = l; *c; ++c) {
            m.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    if (terminate) {
        m.push_back(0);
    }
}

// A resource record whose owner is the question's name (a compression pointer to offset 12).
void putRecord(std::vector<std::uint8_t>& m, unsigned type, const std::vector<std::uint8_t>& data) {
    put16(m, 0xC00C);
    put16(m, type);
    put16(m, 1);   // class IN
    put16(m, 0);   // TTL
    put16(m, 600); // TTL
    put16(m, static_cast<unsigned>(data.size()));
    m.insert(m.end(), data.begin(), data.end());
}

std::vector<std::uint8_t> srvData(unsigned priority, unsigned weight, unsigned port,
                                  const std::vector<std::uint8_t>& target) {
    std::vector<std::uint8_t> d;
    put16(d, priority);
    put16(d, weight);
    put16(d, port);
    d.insert(d.end(), target.begin(), target.end());
    return d;
}

// The answer to _ldap._tcp.dc._msdcs.raven.test: two controllers out of order and an address record.
std::vector<std::uint8_t> answer() {
    std::vector<std::uint8_t> m;
    put16(m, 0x1234);
    put16(m, 0x8180);
    put16(m, 1); // questions
    put16(m, 3); // answers
    put16(m, 0);
    put16(m, 0);
    putName(m, {"_ldap", "_tcp", "dc", "_msdcs", "raven", "test"}); // "raven" at offset 33
    put16(m, 33);                                                   // SRV
    put16(m, 1);
    std::vector<std::uint8_t> dc2;
    putName(dc2, {"dc2", "raven", "test"});
    putRecord(m, 33, srvData(10, 0, 3389, dc2));
    std::vector<std::uint8_t> dc1;
    putName(dc1, {"dc1"}, false);
    put16(dc1, 0xC021); // compressed: dc1 + raven.test of the question
    putRecord(m, 33, srvData(0, 100, 389, dc1));
    putRecord(m, 1, {127, 0, 0, 1});
    return m;
}

TEST(DnsSrv, ControllersInOrderOfPreference) {
    auto targets = parseSrvAnswer(answer());
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].host, "dc1.raven.test");
    EXPECT_EQ(targets[0].port, 389);
    EXPECT_EQ(targets[0].priority, 0);
    EXPECT_EQ(targets[0].weight, 100);
    EXPECT_EQ(targets[1].host, "dc2.raven.test");
    EXPECT_EQ(targets[1].port, 3389);
}

TEST(DnsSrv, HigherWeightFirstWithinOnePriority) {
    std::vector<std::uint8_t> m;
    put16(m, 1);
    put16(m, 0x8180);
    put16(m, 1);
    put16(m, 3);
    put16(m, 0);
    put16(m, 0);
    putName(m, {"_ldap", "_tcp", "dc", "_msdcs", "x", "test"});
    put16(m, 33);
    put16(m, 1);
    for (auto [weight, name] : {std::pair{5u, "a"}, std::pair{50u, "b"}, std::pair{5u, "c"}}) {
        std::vector<std::uint8_t> target;
        putName(target, {name, "x", "test"});
        putRecord(m, 33, srvData(0, weight, 389, target));
    }
    auto targets = parseSrvAnswer(m);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].host, "b.x.test");
    EXPECT_EQ(targets[1].host, "a.x.test") << "equal weights keep the server's order";
    EXPECT_EQ(targets[2].host, "c.x.test");
}

TEST(DnsSrv, DamagedMessagesGiveWhatWasReadBeforeTheDamage) {
    const std::vector<std::uint8_t> whole = answer();
    // Every cut: never more records than a longer message gives, and no read past the end (the
    // copy is exactly as long as the cut, so a sanitizer or the heap checker would see one).
    std::size_t previous = 0;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        std::size_t n = parseSrvAnswer(part).size();
        EXPECT_GE(n, previous) << cut;
        previous = n;
    }
    EXPECT_EQ(previous, 2u);

    // A record length beyond the message, a compression pointer loop.
    const std::size_t firstAnswer = 12 + 33 + 4; // header, question name, type and class
    std::vector<std::uint8_t> longRecord = whole;
    longRecord[firstAnswer + 10] = 0x7F; // the first answer's data length, high byte
    EXPECT_TRUE(parseSrvAnswer(longRecord).empty());
    std::vector<std::uint8_t> loop = whole;
    loop[firstAnswer] = 0xC0;
    loop[firstAnswer + 1] = static_cast<std::uint8_t>(firstAnswer); // points at itself
    EXPECT_TRUE(parseSrvAnswer(loop).empty());
}

} // namespace
