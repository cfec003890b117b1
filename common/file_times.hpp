// File times in the one count a file's stamp uses (platform::file_stamp): nanoseconds
// from 1970 in 64 bits, which reach from the year 1677 to 2262. The
// systems count wider: POSIX in seconds and nanoseconds, Windows in units
// of 100 nanoseconds from 1601. A time outside that reach is taken as the
// nearest end of it (no overflow, and so no undefined behaviour): such a
// time is far from any run's, so the racy rule reads it as it should (one
// before 1677 is old, one after 2262 is always racy and so compared byte
// for byte), and its stamp still changes when the file is written.
//
// Pure arithmetic, the same on every system, so that every suite tests it.
#pragma once

#include <cstdint>
#include <limits>

namespace drovenna::file_times {

inline constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();

// A POSIX time, `seconds` and `nanoseconds` (0 to 999,999,999) from 1970.
constexpr std::int64_t nanoseconds_of_posix_time(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t billion = 1'000'000'000;
    if (seconds > latest / billion) return latest;
    if (seconds < earliest / billion) return earliest;
    // The last second that fits holds only part of its nanoseconds.
    if (seconds == latest / billion && nanoseconds > latest % billion) return latest;
    return seconds * billion + nanoseconds;
}

// The system's file time (units of 100 nanoseconds from 1601, as Windows
// counts) 1970 is at.
inline constexpr std::int64_t unix_epoch_in_file_time = 116444736000000000;

// A Windows file time.
constexpr std::int64_t nanoseconds_of_file_time(std::int64_t file_time) {
    // file_time - epoch cannot overflow for a file time of 0 or more; a
    // negative one is no time the system gives, and is the earliest.
    if (file_time < 0) return earliest;
    const std::int64_t units = file_time - unix_epoch_in_file_time;
    if (units > latest / 100) return latest;
    if (units < earliest / 100) return earliest;
    return units * 100;
}

// A Windows change time, beside the file's modification time (in
// nanoseconds). FAT, exFAT and some network shares keep no change time and
// give 0. An unknown change time is taken to be the modification time: it
// then adds nothing to the stamp, neither an edit hidden (the modification
// time still tells a write, and the racy rule judges it as it judges any
// file) nor a file that is racy forever (0 read as a time would be 1601,
// and, computed without care, wraps to a time far in the future).
constexpr std::int64_t change_time_of_file_time(std::int64_t change_file_time, std::int64_t modified) {
    return change_file_time == 0 ? modified : nanoseconds_of_file_time(change_file_time);
}

}  // namespace drovenna::file_times
