#include "onvif/clock_offset.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "soapH.h"

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar
// (computed here rather than by timegm, whose time_t is 32 bits wide on
// the board).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool in_range(int v, int low, int high) { return v >= low && v <= high; }

// A POSIX zone name: letters, or any text between '<' and '>'.
const char* skip_zone_name(const char* p)
{
    if (*p == '<') {
        while (*p && *p != '>')
            ++p;
        return *p == '>' ? p + 1 : nullptr;
    }
    const char* start = p;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        ++p;
    return p - start >= 1 ? p : nullptr;
}

// [+|-]hh[:mm[:ss]] in seconds; nullptr when no offset is there.
const char* read_zone_offset(const char* p, long* seconds)
{
    int sign = 1;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1 : 1;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return nullptr;
    long parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        parts[i] = std::strtol(p, &end, 10);
        p = end;
        if (*p != ':' || i == 2 || !std::isdigit(static_cast<unsigned char>(p[1])))
            break;
        ++p;
    }
    if (parts[0] > 24 || parts[1] > 59 || parts[2] > 59)
        return nullptr;
    *seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return p;
}

}  // namespace

bool onvif_datetime_seconds(const tt__DateTime* when, std::int64_t* seconds)
{
    if (!when || !when->Date || !when->Time)
        return false;
    const tt__Date& d = *when->Date;
    const tt__Time& t = *when->Time;
    if (!in_range(d.Year, 1, 9999) || !in_range(d.Month, 1, 12) || !in_range(d.Day, 1, 31) ||
        !in_range(t.Hour, 0, 23) || !in_range(t.Minute, 0, 59) || !in_range(t.Second, 0, 60))
        return false;
    *seconds = days_from_civil(d.Year, static_cast<unsigned>(d.Month), static_cast<unsigned>(d.Day)) * 86400 +
               t.Hour * 3600 + t.Minute * 60 + t.Second;
    return true;
}

bool onvif_tz_local_minus_utc(const char* tz, bool dst, long* seconds)
{
    if (!tz)
        return false;
    const char* p = skip_zone_name(tz);
    long standard = 0;
    if (!p || !(p = read_zone_offset(p, &standard)))
        return false;
    long in_force = standard;
    const char* dst_name = *p && *p != ',' ? skip_zone_name(p) : nullptr;
    if (dst && dst_name) {
        long daylight = standard - 3600;
        if (*dst_name && *dst_name != ',' && !read_zone_offset(dst_name, &daylight))
            return false;
        in_force = daylight;
    }
    *seconds = -in_force;
    return true;
}

bool onvif_camera_utc(const tt__SystemDateTime& answer, std::int64_t* utc)
{
    long zone = 0;
    const bool dst = answer.DaylightSavings &&
                     (std::strcmp(answer.DaylightSavings, "true") == 0 || std::strcmp(answer.DaylightSavings, "1") == 0);
    const bool zone_known =
        answer.TimeZone && onvif_tz_local_minus_utc(answer.TimeZone->TZ, dst, &zone);
    std::int64_t utc_field = 0, local_field = 0;
    const bool has_utc = onvif_datetime_seconds(answer.UTCDateTime, &utc_field);
    const bool has_local = onvif_datetime_seconds(answer.LocalDateTime, &local_field);
    if (has_utc) {
        // Equal within the second that may tick between the two readings.
        const bool utc_is_local = has_local && zone_known && zone != 0 && std::llabs(utc_field - local_field) <= 1;
        *utc = utc_is_local ? utc_field - zone : utc_field;
        return true;
    }
    if (has_local && zone_known) {
        *utc = local_field - zone;
        return true;
    }
    return false;
}

long onvif_clock_offset(std::int64_t camera_utc, double keyboard_now)
{
    const double offset = std::floor(static_cast<double>(camera_utc) + 0.5 - keyboard_now + 0.5);
    if (offset > LONG_MAX)
        return LONG_MAX;
    if (offset < LONG_MIN)
        return LONG_MIN;
    return static_cast<long>(offset);
}

bool onvif_clock_agrees(long seen, long in_use)
{
    // Compared without overflow: the offsets are clamped to the range of long.
    return seen >= in_use ? seen - static_cast<unsigned long>(in_use) <= 1UL
                          : in_use - static_cast<unsigned long>(seen) <= 1UL;
}
