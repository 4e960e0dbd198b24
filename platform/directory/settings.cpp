#include "platform/directory/settings.h"

#include <charconv>

namespace platform::directory {

namespace {

constexpr const char* kSection = "directory";

bool parseInt(std::string_view text, int& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

DirectorySettings DirectorySettings::load(const MachineConfig& config) {
    DirectorySettings s;
    const IniDocument& ini = config.ini;
    auto fail = [&s](std::string message) {
        if (s.error.empty()) {
            s.error = std::move(message);
        }
    };
    auto path = [&config](const std::string& text) {
        std::filesystem::path p(text);
        return p.is_absolute() ? p : config.directory / p;
    };

    if (auto server = ini.get(kSection, "server"); server && !server->empty()) {
        std::string host = *server;
        // host:port; an IPv6 address goes in brackets ("[::1]:389").
        std::size_t colon = host.rfind(':');
        std::size_t bracket = host.rfind(']');
        if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
            int port = 0;
            if (!parseInt(std::string_view(host).substr(colon + 1), port) || port < 1 || port > 65535) {
                fail("[directory] server: \"" + *server + "\" has no valid port");
            }
            s.serverPort = port;
            host.resize(colon);
        }
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        s.serverHost = host;
    }
    s.dnsDomain = ini.get(kSection, "dns_domain", "");
    s.netbiosDomain = ini.get(kSection, "netbios_domain", "");
    s.account = ini.get(kSection, "account", "");
    if (auto secret = ini.get(kSection, "secret_file"); secret && !secret->empty()) {
        s.secretFile = path(*secret);
    }
    s.saslMechanism = ini.get(kSection, "sasl", "");
    if (auto tls = ini.get(kSection, "start_tls")) {
        auto b = parseBool(*tls);
        if (!b) {
            fail("[directory] start_tls: \"" + *tls + "\" is not yes or no");
        } else {
            s.startTls = *b;
        }
    }
    if (auto ca = ini.get(kSection, "tls_ca_file"); ca && !ca->empty()) {
        s.tlsCaFile = path(*ca);
    }
    if (auto timeout = ini.get(kSection, "timeout")) {
        int t = 0;
        if (!parseInt(*timeout, t) || t < 1) {
            fail("[directory] timeout: \"" + *timeout + "\" is not a number of seconds");
        } else {
            s.timeoutSeconds = t;
        }
    }
    if (auto admin = ini.get(kSection, "local_administrator"); admin && *admin != "auto") {
        auto b = parseBool(*admin);
        if (!b) {
            fail("[directory] local_administrator: \"" + *admin + "\" is not auto, yes or no");
        } else {
            s.localAdministrator = *b;
        }
    }
    if (s.saslMechanism.empty()) {
        if (!s.account.empty() && s.secretFile.empty()) {
            fail("[directory] account is set without secret_file");
        }
        if (s.account.empty() && !s.secretFile.empty()) {
            fail("[directory] secret_file is set without account");
        }
    } else if (!s.secretFile.empty()) {
        fail("[directory] sasl and secret_file exclude each other");
    }
    return s;
}

} // namespace platform::directory
