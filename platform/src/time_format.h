#pragma once
// Calendar dates and the UTC timestamp text of session files: YYYY-MM-DDTHH:MM:SS.mmmZ.
#include <cstdint>
#include <string>

namespace moxel {

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
    bool operator==(const CivilDate&) const = default;
};

// The proleptic Gregorian date of a count of days since 1970-01-01.
CivilDate civil_from_days(std::int64_t days_since_epoch);

// The UTC time of `unix_millis` as YYYY-MM-DDTHH:MM:SS.mmmZ (the year padded to four digits).
std::string iso_timestamp_from_millis(std::int64_t unix_millis);

// The system clock in whole milliseconds since the Unix epoch; 0 when it stands before it.
std::int64_t unix_millis_or_zero();

}  // namespace moxel
