// How far a camera's clock is from the keyboard's, from its
// GetSystemDateAndTime answer. A camera checks a UsernameToken's Created
// against its own clock, so a camera that lost its time (a power cut, no
// time server) refuses every token until Created is given in its time.
#pragma once

#include <cstdint>

struct tt__SystemDateTime;
struct tt__DateTime;

// Seconds since 1970-01-01 of a date and time read as UTC; false for a
// field out of its range.
bool onvif_datetime_seconds(const tt__DateTime* when, std::int64_t* seconds);

// Local time minus UTC, in seconds, for a POSIX TZ text ("CET-1CEST,...":
// the offset counts west of Greenwich, so CET-1 is one hour ahead of UTC);
// `dst` (the camera's DaylightSavings flag) takes the daylight-saving offset
// when the text names one (an hour ahead of standard time unless given).
// False when the text is not in that form.
bool onvif_tz_local_minus_utc(const char* tz, bool dst, long* seconds);

// The camera's UTC time from its answer. The UTCDateTime element is
// preferred. A camera that writes its local time into it gives itself away
// by a LocalDateTime equal to it under a time zone that is not UTC; its
// UTC time is then that value less the zone's offset. Without UTCDateTime
// the local time less the zone's offset is taken. False when the answer
// gives no usable time.
bool onvif_camera_utc(const tt__SystemDateTime& answer, std::int64_t* utc);

// The camera's clock minus the keyboard's, in whole seconds, from the
// camera's UTC time in whole seconds (truncated: the true time lies within
// the second after it) and the keyboard's time (seconds, with fraction) in
// the middle of the exchange.
long onvif_clock_offset(std::int64_t camera_utc, double keyboard_now);

// Whether a measured offset is the one in use: the camera tells its time in
// whole seconds and the exchange takes time, so one clock can measure a
// second either way of itself. Retrying a refused token over such a
// difference would only add a refused request (and blame the clock for a
// wrong password).
bool onvif_clock_agrees(long seen, long in_use);
