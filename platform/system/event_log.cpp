// The application event log of the machine: eventlog/Application.log, one JSON object per line,
// each entry appended with a single write(2) on an O_APPEND descriptor so that entries of several
// processes never interleave; mirrored to syslog (unless machine.ini says [eventlog] syslog = no).

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/error.h"
#include "platform/files/host_write.h"
#include "platform/system/json.h"
#include "platform/system/system.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct TypeName {
    EventType type;
    const char* name;
    int syslogPriority;
};

constexpr TypeName kTypeNames[] = {
    {EventType::Error, "error", LOG_ERR},
    {EventType::Warning, "warning", LOG_WARNING},
    {EventType::Information, "information", LOG_INFO},
    {EventType::AuditSuccess, "audit_success", LOG_NOTICE},
    {EventType::AuditFailure, "audit_failure", LOG_WARNING},
};

const TypeName& typeName(EventType type) {
    for (const auto& t : kTypeNames) {
        if (t.type == type) {
            return t;
        }
    }
    return kTypeNames[2];
}

std::string isoTime(const LocalDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::optional<EventEntry> entryFromLine(std::string_view line) {
    auto v = json::parse(line);
    if (!v || v->kind != json::Value::Kind::Object) {
        return std::nullopt;
    }
    const json::Value* time = v->find("time");
    const json::Value* source = v->find("source");
    const json::Value* type = v->find("type");
    const json::Value* event = v->find("event");
    const json::Value* strings = v->find("strings");
    using K = json::Value::Kind;
    if (time == nullptr || time->kind != K::String || source == nullptr || source->kind != K::String ||
        type == nullptr || type->kind != K::String || event == nullptr || event->kind != K::Number ||
        strings == nullptr || strings->kind != K::Array) {
        return std::nullopt;
    }
    if (event->number < 0 || event->number > 4294967295.0 || std::floor(event->number) != event->number) {
        return std::nullopt;
    }
    EventEntry e;
    e.time = time->text;
    e.source = source->text;
    bool known = false;
    for (const auto& t : kTypeNames) {
        if (type->text == t.name) {
            e.type = t.type;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    e.event = static_cast<std::uint32_t>(event->number);
    for (const auto& s : strings->items) {
        if (s.kind != K::String) {
            return std::nullopt;
        }
        e.strings.push_back(s.text);
    }
    return e;
}

class FileEventLog : public EventLog {
public:
    FileEventLog(const MachineConfig& config, std::function<LocalDateTime()> now)
        : file_(config.directory / "eventlog" / "Application.log"), now_(std::move(now)),
          mirror_(parseBool(config.ini.get("eventlog", "syslog", "yes")).value_or(true)) {}

    void report(std::string_view source, EventType type, std::uint32_t event,
                const std::vector<std::string>& strings) override {
        const TypeName& name = typeName(type);
        std::string line = "{\"time\":" + json::quote(isoTime(now_())) +
                           ",\"source\":" + json::quote(source) + ",\"type\":\"" + name.name +
                           "\",\"event\":" + std::to_string(event) + ",\"strings\":[";
        for (std::size_t i = 0; i < strings.size(); ++i) {
            if (i > 0) {
                line.push_back(',');
            }
            line += json::quote(strings[i]);
        }
        line += "]}\n";
        append(line);
        if (mirror_) {
            std::string text(source);
            text += ": event " + std::to_string(event);
            for (const auto& s : strings) {
                text += ": " + s;
            }
            ::syslog(LOG_USER | name.syslogPriority, "%s", text.c_str());
        }
    }

    std::vector<EventEntry> entries() const override {
        std::vector<EventEntry> out;
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            return out;
        }
        std::string line;
        // A line torn by a crash, or anything else that is not an entry, is passed over.
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (auto e = entryFromLine(line)) {
                out.push_back(std::move(*e));
            }
        }
        return out;
    }

private:
    fs::path file_;
    std::function<LocalDateTime()> now_;
    bool mirror_;

    void append(const std::string& line) const {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        int fd = openForWritingAt(AT_FDCWD, file_.c_str(), HostWrite::Append);
        if (fd < 0) {
            raise(kDeviceIOError);
        }
        // One write carries the whole entry; only a short write (disk full, a signal) needs more.
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::close(fd);
                raise(kDeviceIOError);
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) {
            raise(kDeviceIOError);
        }
    }
};

} // namespace

std::unique_ptr<EventLog> makeEventLog(const MachineConfig& config, std::function<LocalDateTime()> now) {
    return std::make_unique<FileEventLog>(config, std::move(now));
}

} // namespace platform
