#include "platform/directory/dns_srv.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

namespace platform::directory {

namespace {

std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

std::vector<SrvTarget> parseSrvAnswer(std::span<const std::uint8_t> answer) {
    std::vector<SrvTarget> out;
    if (answer.size() < HFIXEDSZ) {
        return out;
    }
    const std::uint8_t* begin = answer.data();
    const std::uint8_t* end = begin + answer.size();
    const std::uint8_t* p = begin + HFIXEDSZ;
    int questions = read16(begin + 4);
    int answers = read16(begin + 6);
    char host[NS_MAXDNAME];
    for (int i = 0; i < questions; ++i) {
        int n = dn_expand(begin, end, p, host, sizeof host);
        if (n < 0 || end - p < n + QFIXEDSZ) {
            return out;
        }
        p += n + QFIXEDSZ;
    }
    for (int i = 0; i < answers; ++i) {
        int n = dn_expand(begin, end, p, host, sizeof host);
        if (n < 0 || end - p < n + RRFIXEDSZ) {
            break;
        }
        p += n;
        std::uint16_t type = read16(p);
        std::uint16_t length = read16(p + 8);
        p += RRFIXEDSZ;
        if (end - p < length) {
            break;
        }
        if (type == T_SRV && length >= 7) {
            SrvTarget t;
            t.priority = read16(p);
            t.weight = read16(p + 2);
            t.port = read16(p + 4);
            if (dn_expand(begin, p + length, p + 6, host, sizeof host) >= 0) {
                t.host = host;
                out.push_back(std::move(t));
            }
        }
        p += length;
    }
    std::stable_sort(out.begin(), out.end(), [](const SrvTarget& a, const SrvTarget& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    return out;
}

std::vector<SrvTarget> lookupDomainControllers(const std::string& dnsDomain) {
    if (dnsDomain.empty()) {
        return {};
    }
    std::string name = "_ldap._tcp.dc._msdcs." + dnsDomain;
    std::uint8_t answer[8192];
    int len = res_query(name.c_str(), C_IN, T_SRV, answer, sizeof answer);
    if (len < 0) {
        return {};
    }
    return parseSrvAnswer(std::span<const std::uint8_t>(
        answer, std::min<std::size_t>(static_cast<std::size_t>(len), sizeof answer)));
}

} // namespace platform::directory
