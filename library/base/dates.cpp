#include "library/base/dates.h"

#include <cmath>
#include <cstdlib>

namespace vorpex {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// The fields of a DOS date-time (date in the high half, time in the low).
struct DosFields {
    int year, month, day, hour, minute, second;
};

DosFields UnpackDos(uint32_t stamp) {
    return {1980 + static_cast<int>(stamp >> 25), static_cast<int>((stamp >> 21) & 0x0F),
            static_cast<int>((stamp >> 16) & 0x1F), static_cast<int>((stamp >> 11) & 0x1F),
            static_cast<int>((stamp >> 5) & 0x3F), static_cast<int>(stamp & 0x1F) * 2};
}

// False where the fields name no day or time (month 13, minute 63).
bool DosFieldsToDateTime(const DosFields& f, TDateTime& out) {
    TDateTime d, t;
    if (!EncodeDate(f.year, f.month, f.day, d) || !EncodeTime(f.hour, f.minute, f.second, 0, t)) return false;
    out = d + t;
    return true;
}

// The caller keeps the year within what the format holds.
uint32_t PackDos(const DosFields& f) {
    return (static_cast<uint32_t>(f.year - 1980) << 25) | (static_cast<uint32_t>(f.month) << 21) |
           (static_cast<uint32_t>(f.day) << 16) | (static_cast<uint32_t>(f.hour) << 11) |
           (static_cast<uint32_t>(f.minute) << 5) | static_cast<uint32_t>(f.second / 2);
}

}  // namespace

bool EncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpoch;
    return true;
}

bool EncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
    return true;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec) {
    // Whole milliseconds, rounded, so that 23:59:59 does not come back as 23:59:58.999.
    const int64_t ms = std::llround(dt * 86400000.0);
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    CivilFromDays(days - static_cast<int64_t>(kUnixEpoch), year, month, day);
    hour = static_cast<int>(rest / 3600000);
    minute = static_cast<int>(rest / 60000 % 60);
    second = static_cast<int>(rest / 1000 % 60);
    msec = static_cast<int>(rest % 1000);
}

TDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
    TDateTime d = 0, t = 0;
    EncodeDate(year, month, day, d);
    EncodeTime(hour, minute, second, 0, t);
    return d + t;
}

TDateTime DosDateToDateTime(uint32_t stamp) {
    if (stamp == 0) return kDosEpoch;
    TDateTime dt;
    return DosFieldsToDateTime(UnpackDos(stamp), dt) ? dt : kDosEpoch;
}

uint32_t DateTimeToDosDate(TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    if (y < 1980 || y >= 2100) return 0;
    return PackDos({y, mo, d, h, mi, s});
}

int LocalTimeBias(time_t t) {
    struct tm tmv {};
    if (!localtime_r(&t, &tmv)) return 0;
    return static_cast<int>(-tmv.tm_gmtoff / 60);
}

TDateTime UnixToDateTime(int64_t seconds) {
    const int bias = LocalTimeBias(static_cast<time_t>(seconds));
    int64_t s = seconds < 0 ? -seconds : seconds;
    // Small magnitudes are hours, as some systems reported them.
    if (std::abs(bias) <= 12)
        s -= static_cast<int64_t>(bias) * 3600;
    else
        s -= static_cast<int64_t>(bias) * 60;
    // Whole days and seconds separately keep the fraction exact.
    int64_t days = s / 86400, rest = s % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return kUnixEpoch + static_cast<double>(days) + static_cast<double>(rest) / 86400.0;
}

uint32_t TimeToDosDate(time_t t) {
    struct tm tmv {};
    if (!localtime_r(&t, &tmv)) return 0;
    const int y = tmv.tm_year + 1900;
    if (y < 1980 || y > 2107) return 0;
    return PackDos({y, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec});
}

bool DosDateToTime(uint32_t stamp, time_t& out) {
    const DosFields f = UnpackDos(stamp);
    TDateTime dt;
    if (!DosFieldsToDateTime(f, dt)) return false;
    struct tm tmv {};
    tmv.tm_year = f.year - 1900;
    tmv.tm_mon = f.month - 1;
    tmv.tm_mday = f.day;
    tmv.tm_hour = f.hour;
    tmv.tm_min = f.minute;
    tmv.tm_sec = f.second;
    tmv.tm_isdst = -1;
    const time_t r = mktime(&tmv);
    if (r == static_cast<time_t>(-1)) return false;
    out = r;
    return true;
}

}  // namespace vorpex
