#include "library/base/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace vorpex {
namespace {

struct Parts {
    int y, mo, d, h, mi, s;
};

Parts Split(TDateTime dt) {
    Parts p{};
    int ms;
    DecodeDateTime(dt, p.y, p.mo, p.d, p.h, p.mi, p.s, ms);
    return p;
}

void ExpectParts(TDateTime dt, Parts want) {
    const Parts p = Split(dt);
    EXPECT_EQ(p.y, want.y);
    EXPECT_EQ(p.mo, want.mo);
    EXPECT_EQ(p.d, want.d);
    EXPECT_EQ(p.h, want.h);
    EXPECT_EQ(p.mi, want.mi);
    EXPECT_EQ(p.s, want.s);
}

uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
    return (static_cast<uint32_t>(y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
}

// Runs a block with TZ set, restoring the old value.
class ZoneScope {
public:
    explicit ZoneScope(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    std::string old_;
};

}  // namespace

TEST(Dates, DosEpochValues) {
    EXPECT_DOUBLE_EQ(DosDateToDateTime(0), 29221.0);
    EXPECT_DOUBLE_EQ(MakeDateTime(1980, 1, 1), 29221.0);
    EXPECT_DOUBLE_EQ(MakeDateTime(1970, 1, 1), 25569.0);
}

TEST(Dates, DosStampEdgeCases) {
    struct Case {
        uint32_t stamp;
        bool valid;
    } cases[] = {
        {Dos(1980, 0, 1, 0, 0, 0), false},      // month 0
        {Dos(1980, 13, 1, 0, 0, 0), false},     // month 13
        {Dos(1980, 1, 0, 0, 0, 0), false},      // day 0
        {Dos(1981, 2, 29, 0, 0, 0), false},     // not a leap year
        {Dos(1984, 2, 29, 0, 0, 0), true},
        {Dos(2000, 2, 29, 12, 0, 0), true},
        {Dos(1980, 1, 1, 24, 0, 0), false},     // hour 24
        {Dos(1980, 1, 1, 0, 60, 0), false},     // minute 60
        {Dos(1980, 1, 1, 0, 0, 0) | 30, false}, // 60 seconds
        {Dos(2107, 12, 31, 23, 59, 58), true},
    };
    for (const auto& c : cases) {
        const TDateTime dt = DosDateToDateTime(c.stamp);
        if (c.valid) {
            EXPECT_NE(dt, 29221.0) << std::hex << c.stamp;
            EXPECT_EQ(DateTimeToDosDate(dt), c.stamp >= Dos(2100, 1, 1, 0, 0, 0) ? 0u : c.stamp);
        } else {
            EXPECT_DOUBLE_EQ(dt, 29221.0) << std::hex << c.stamp;
        }
    }
    ExpectParts(DosDateToDateTime(Dos(2024, 7, 15, 13, 45, 30)), {2024, 7, 15, 13, 45, 30});
}

TEST(Dates, DateTimeToDosRange) {
    EXPECT_EQ(DateTimeToDosDate(MakeDateTime(1979, 12, 31, 23, 59, 59)), 0u);
    EXPECT_EQ(DateTimeToDosDate(MakeDateTime(2100, 1, 1)), 0u);
    EXPECT_EQ(DateTimeToDosDate(MakeDateTime(2099, 12, 31, 23, 59, 59)), Dos(2099, 12, 31, 23, 59, 58));
    EXPECT_EQ(DateTimeToDosDate(MakeDateTime(1980, 1, 1)), Dos(1980, 1, 1, 0, 0, 0));
}

TEST(Dates, SwapWords) {
    EXPECT_EQ(SwapWords(0x12345678u), 0x56781234u);
    EXPECT_EQ(SwapWords(SwapWords(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(Dates, UnixToDateTimeInUtc) {
    ZoneScope z("UTC0");
    ExpectParts(UnixToDateTime(86399), {1970, 1, 1, 23, 59, 59});
    ExpectParts(UnixToDateTime(86400), {1970, 1, 2, 0, 0, 0});
    ExpectParts(UnixToDateTime(0), {1970, 1, 1, 0, 0, 0});
    ExpectParts(UnixToDateTime(951782400), {2000, 2, 29, 0, 0, 0});
    ExpectParts(UnixToDateTime(4102444799), {2099, 12, 31, 23, 59, 59});
}

TEST(Dates, UnixToDateTimeEastOfUtc) {
    ZoneScope z("XXX-1");  // one hour east: bias -60
    EXPECT_EQ(LocalTimeBias(0), -60);
    ExpectParts(UnixToDateTime(0), {1970, 1, 1, 1, 0, 0});
}

TEST(Dates, UnixToDateTimeWestAndSummerTime) {
    ZoneScope z("EST5EDT,M3.2.0,M11.1.0");
    // 1 January 2021 12:00 UTC is 07:00 EST; 1 July 2021 12:00 UTC is 08:00 EDT:
    // the bias is that of the moment converted.
    ExpectParts(UnixToDateTime(1609502400), {2021, 1, 1, 7, 0, 0});
    ExpectParts(UnixToDateTime(1625140800), {2021, 7, 1, 8, 0, 0});
    // West of UTC just after the epoch: the corresponding time on 31 December 1969.
    ExpectParts(UnixToDateTime(3600), {1969, 12, 31, 20, 0, 0});
}

TEST(Dates, TimeAndDosStampRoundTrip) {
    ZoneScope z("UTC0");
    time_t t = 0;
    ASSERT_TRUE(DosDateToTime(Dos(2010, 5, 6, 7, 8, 10), t));
    EXPECT_EQ(TimeToDosDate(t), Dos(2010, 5, 6, 7, 8, 10));
    EXPECT_FALSE(DosDateToTime(Dos(2010, 0, 6, 7, 8, 10), t));
    EXPECT_EQ(TimeToDosDate(0), 0u);  // 1970 has no DOS stamp
}

}  // namespace vorpex
