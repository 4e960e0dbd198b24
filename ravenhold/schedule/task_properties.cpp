#include "ravenhold/schedule/task_properties.h"

#include <algorithm>

#include "platform/core/error.h"

namespace ravenhold {

namespace {

// The days of "1, 15" as bits (bit 0 the 1st); nullopt when a part is not a number from 1 to 31.
std::optional<std::uint32_t> parseDaysOfMonth(const std::string& text) {
    std::uint32_t days = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == ',') {
            ++at;
            continue;
        }
        std::size_t end = at;
        int day = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            day = std::min(day * 10 + (text[end] - '0'), 100); // anything above 31 is refused alike
            ++end;
        }
        if (end == at || (end < text.size() && text[end] != ' ' && text[end] != ',') || day < 1 || day > 31) {
            return std::nullopt;
        }
        days |= 1u << (day - 1);
        at = end;
    }
    return days;
}

} // namespace

std::optional<platform::TaskTrigger> TriggerFromFields(const platform::TaskTrigger& original,
                                                       const TriggerFields& fields, std::string& problem) {
    using platform::TriggerType;
    platform::TaskTrigger trigger = original;
    trigger.type = fields.type;
    trigger.beginDay = fields.beginDay;
    trigger.startHour = fields.startHour;
    trigger.startMinute = fields.startMinute;
    const bool needsWeekday = fields.type == TriggerType::Weekly || fields.type == TriggerType::MonthlyDow;
    if (needsWeekday && fields.weekdays == 0) {
        problem = "Choose at least one day of the week.";
        return std::nullopt;
    }
    switch (fields.type) {
    case TriggerType::Once:
        break;
    case TriggerType::Daily:
        trigger.daysInterval = fields.interval;
        break;
    case TriggerType::Weekly:
        trigger.weeksInterval = fields.interval;
        trigger.daysOfTheWeek = fields.weekdays;
        break;
    case TriggerType::MonthlyDate: {
        const std::optional<std::uint32_t> days = parseDaysOfMonth(fields.daysOfMonth);
        if (!days) {
            problem = "The days of the month are numbers from 1 to 31, such as 1, 15.";
            return std::nullopt;
        }
        if (*days == 0) {
            problem = "Choose at least one day of the month.";
            return std::nullopt;
        }
        trigger.days = *days;
        break;
    }
    case TriggerType::MonthlyDow:
        trigger.daysOfTheWeek = fields.weekdays;
        trigger.whichWeek = fields.whichWeek;
        break;
    }
    if ((fields.type == TriggerType::MonthlyDate || fields.type == TriggerType::MonthlyDow) &&
        trigger.months == 0) {
        trigger.months = platform::kEveryMonth;
    }
    return trigger;
}

std::optional<std::string> StoreTaskProperties(platform::TaskScheduler& scheduler, const std::string& name,
                                               const platform::TaskTrigger& trigger, bool enabled,
                                               const std::string& account) {
    try {
        scheduler.modify(name, [&](platform::ScheduledTask& task) {
            task.flags =
                enabled ? (task.flags & ~platform::kTaskDisabled) : (task.flags | platform::kTaskDisabled);
            task.account = account;
            if (task.triggers.empty()) {
                task.triggers.push_back(trigger);
            } else {
                task.triggers.front() = trigger;
            }
        });
    } catch (const platform::Error& e) {
        return "The task \"" + name + "\" cannot be changed: " + e.description();
    }
    return std::nullopt;
}

} // namespace ravenhold
