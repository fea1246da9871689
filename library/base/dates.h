// Date conversions: TDateTime is days since 1899-12-30 with the time of day
// as the fraction (so 29221.0 is 1980-01-01 00:00). DOS stamps carry the time
// in the low 16 bits and the date in the high 16 bits, local time.
#pragma once
#include <cstdint>
#include <ctime>

namespace vorpex {

using TDateTime = double;

inline constexpr TDateTime kDosEpoch = 29221.0;   // 1980-01-01
inline constexpr TDateTime kUnixEpoch = 25569.0;  // 1970-01-01

// Calendar pieces. EncodeDate/EncodeTime return false on values out of range.
bool EncodeDate(int year, int month, int day, TDateTime& out);
bool EncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);
TDateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Invalid stamps (and 0) give 29221.0.
TDateTime DosDateToDateTime(uint32_t stamp);
// 0 for years before 1980 or from 2100 on.
uint32_t DateTimeToDosDate(TDateTime dt);

// Exchanges the 16-bit halves (formats that store the date word first).
inline uint32_t SwapWords(uint32_t v) { return (v << 16) | (v >> 16); }

// Minutes to add to local time to get UTC, for the zone in force at moment t.
int LocalTimeBias(time_t t);

// Local date and time of a Unix time (the bias is that of the moment itself).
TDateTime UnixToDateTime(int64_t seconds);

// Local broken-down time <-> DOS stamp for a time_t (file dates).
uint32_t TimeToDosDate(time_t t);              // 0 when outside 1980..2107
bool DosDateToTime(uint32_t stamp, time_t& out);  // false on an invalid stamp

}  // namespace vorpex
