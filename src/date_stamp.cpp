// Makes the date stamp from the system's calendar clock. The clock is read
// through the C library's time() so that the time zone plays no part and
// tools that set a process's clock through the C library keep working.
#include "date_stamp.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvane {

std::string formatDateStamp(std::int64_t secondsSinceEpoch) {
    return std::to_string(secondsSinceEpoch + stampOffsetSeconds) + "000";
}

std::string makeDateStamp() {
    return formatDateStamp(static_cast<std::int64_t>(std::time(nullptr)));
}

std::optional<std::int64_t> parseEpochSeconds(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::int64_t seconds = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        // Checked before it is added, so that no value overflows.
        if (seconds > (latestStampableSeconds - (digit - '0')) / 10)
            return std::nullopt;
        seconds = seconds * 10 + (digit - '0');
    }
    return seconds;
}

std::string formatUtc(std::int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(sys_seconds{seconds{secondsSinceEpoch}});
    const year_month_day date{days};
    const hh_mm_ss time{sys_seconds{seconds{secondsSinceEpoch}} - days};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace corvane
