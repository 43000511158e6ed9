/*
 * Turns day counts and millisecond counts into calendar dates and timestamp text using integer
 * arithmetic alone. The timestamp splits its input into whole days and a remainder within the day,
 * and passes the days to the date conversion.
 */
#include "platform/src/time_format.h"

#include <fmt/format.h>

#include <chrono>

namespace moxel {

CivilDate civil_from_days(std::int64_t days_since_epoch) {
    // Eras of 400 years (146097 days) starting on 0000-03-01, so that the leap day ends a year.
    const std::int64_t z = days_since_epoch + 719468;
    // Division truncates toward zero, so negative values are shifted to round down: z = -1 gives
    // era -1 and day_of_era 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0. Day 0 of the epoch has day_of_year 306, so shifted_month is 10
    // and the date January 1.
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::string iso_timestamp_from_millis(std::int64_t unix_millis) {
    constexpr std::int64_t kMillisPerDay = 86'400'000;
    std::int64_t days = unix_millis / kMillisPerDay;
    std::int64_t of_day = unix_millis % kMillisPerDay;
    // Borrows a day for times before the epoch: -1 becomes day -1 with 86399999 ms, or
    // 1969-12-31T23:59:59.999Z.
    if (of_day < 0) {
        of_day += kMillisPerDay;
        days -= 1;
    }
    const CivilDate date = civil_from_days(days);
    const std::int64_t seconds = of_day / 1000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month,
                       date.day, seconds / 3600, seconds / 60 % 60, seconds % 60, of_day % 1000);
}

std::int64_t unix_millis_or_zero() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

}  // namespace moxel
