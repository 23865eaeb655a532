#pragma once

#include "platform/line.h"

// The proleptic Gregorian calendar, for any year a 64-bit count of seconds
// reaches.
namespace hestrum {

bool is_leap_year(long long year);
int days_in_month(long long year, int month);

// Days since 1970-01-01.
long long days_from_civil(long long year, int month, int day);

// The date and time of a count of seconds since 1970-01-01 00:00:00,
// without any zone: the caller adds the offset first.
LocalTime civil_time(long long seconds);

} // namespace hestrum
