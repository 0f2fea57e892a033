// The camera's answer to the device clock query, GetSystemDateAndTime:
// its own clock (the clock offset included), its time zone, and the local
// time in that zone. A camera set to utc-is-local writes its local time
// into the UTC field as well, as some cameras do.
#include <cstdint>

#include "sim/camera/camera.h"
#include "sim/camera/camera_connection.h"
#include "soapH.h"

namespace {

tt__DateTime* date_time(struct soap* soap, std::int64_t seconds)
{
    // Civil date from days since 1970-01-01 (the camera's clock may be
    // set far from today, so no time_t of 32 bits is relied on).
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);

    auto* t = soap_new_tt__DateTime(soap);
    t->Date = soap_new_tt__Date(soap);
    t->Time = soap_new_tt__Time(soap);
    t->Date->Year = static_cast<int>(year);
    t->Date->Month = static_cast<int>(month);
    t->Date->Day = static_cast<int>(day);
    t->Time->Hour = static_cast<int>(rest / 3600);
    t->Time->Minute = static_cast<int>(rest / 60 % 60);
    t->Time->Second = static_cast<int>(rest % 60);
    return t;
}

}  // namespace

void camera_clock_answer(struct soap* soap, const CameraConfig& config, long now,
                         struct _tds__GetSystemDateAndTimeResponse* response)
{
    long zone = 0;
    camera_zone_offset(config.time_zone, &zone);
    auto* answer = soap_new_tt__SystemDateTime(soap);
    answer->DateTimeType = soap_strdup(soap, "Manual");
    answer->DaylightSavings = soap_strdup(soap, "false");
    answer->TimeZone = soap_new_tt__TimeZone(soap);
    answer->TimeZone->TZ = soap_strdup(soap, config.time_zone.c_str());
    const std::int64_t local = static_cast<std::int64_t>(now) + zone;
    answer->UTCDateTime = date_time(soap, config.utc_is_local ? local : now);
    answer->LocalDateTime = date_time(soap, local);
    response->SystemDateAndTime = answer;
}
