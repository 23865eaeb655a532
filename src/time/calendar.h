#pragma once

// The proleptic Gregorian calendar, for any year a 64-bit count of seconds
// reaches.
namespace hestrum {

// A date and time of day on the calendar, whole seconds, in no zone of its
// own: whichever the caller has put it in.
struct CivilTime {
    long long year;
    int month; // 1-12
    int day;   // 1-31
    int hour;
    int minute;
    int second; // 0-60: an inserted leap second reads as 60
};

bool is_leap_year(long long year);
int days_in_month(long long year, int month);

// Days since 1970-01-01.
long long days_from_civil(long long year, int month, int day);

// The date and time a count of seconds after 1970-01-01 00:00:00 names;
// whatever offset the caller wants is added to the count first.
CivilTime civil_time(long long seconds);

} // namespace hestrum
