#include "debug/debug_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace dnsstub;

namespace {

// The largest value that a 32-bit field can hold. Code that took it as signed would see -1.
constexpr std::uint32_t U32_MAX = 0xFFFFFFFF;

TEST(DurationText, Table) {
    const struct {
        std::uint32_t seconds;
        const char *text;
    } cases[] = {
        {0, "0 secs"},
        {1, "1 sec"},
        {2, "2 secs"},
        {60, "1 min"},
        {61, "1 min 1 sec"},
        {3600, "1 hour"},
        {3601, "1 hour 1 sec"},
        {86400, "1 day"},
        {90061, "1 day 1 hour 1 min 1 sec"},
        {2 * 86400 + 61, "2 days 1 min 1 sec"},
        {7 * 86400, "7 days"},
        {86399, "23 hours 59 mins 59 secs"},
        {U32_MAX, "49710 days 6 hours 28 mins 15 secs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        char text[DURATION_TEXT_SIZE];
        EXPECT_STREQ(duration_text(c.seconds, text), c.text);
    }
}

TEST(DateText, Table) {
    // Expected texts from Python's datetime in UTC.
    const struct {
        std::uint32_t seconds;
        const char *text;
    } cases[] = {
        {0, "19700101000000"},          {59, "19700101000059"},
        {86399, "19700101235959"},      {86400, "19700102000000"},
        {951782400, "20000229000000"}, // 2000 is a leap year (divisible by 400)
        {951868800, "20000301000000"},  {4076006400, "20990301000000"},
        {2147483647, "20380119031407"}, // the signed 32-bit limit
        {2147483648, "20380119031408"}, // one past it: taken as unsigned
        {1700000000, "20231114221320"}, {U32_MAX, "21060207062815"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        char text[DATE_TEXT_SIZE];
        EXPECT_STREQ(date_text(c.seconds, text), c.text);
    }
}

// Every midnight from 1970 to 2106 against a day-by-day calendar walk: catches a wrong
// leap rule or month boundary anywhere in the range.
TEST(DateText, EveryDayAgreesWithACalendarWalk) {
    int year = 1970, month = 1, day = 1;
    auto month_days = [](int y, int m) {
        static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return m == 2 && leap ? 29 : days[m - 1];
    };
    for (std::uint32_t d = 0; d <= U32_MAX / 86400; ++d) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d%02d%02d000000", year, month, day);
        char text[DATE_TEXT_SIZE];
        ASSERT_STREQ(date_text(d * 86400, text), expected) << "day " << d;
        if (++day > month_days(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    EXPECT_EQ(year, 2106);
}

TEST(LocSizeText, Table) {
    const struct {
        std::uint8_t code;
        const char *text;
        const char *note;
    } cases[] = {
        {0x00, "0.00", "zero base"},
        {0x10, "0.01", "1 cm"},
        {0x12, "1.00", "1 m"},
        {0x13, "10.00", ""},
        {0x16, "10000.00", ""},
        {0x55, "5000.00", ""},
        {0x99, "90000000.00", "9e9 cm: needs more than 32 bits"},
        {0xA2, "0.00", "base nibble 10 counts as 0"},
        {0x1A, "0.01", "power nibble 10 counts as 0"},
        {0x1F, "1000.00", "power nibble 15 counts as 5"},
        {0xFF, "5000.00", "both nibbles 15: 5e5 cm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        char text[LOC_SIZE_TEXT_SIZE];
        EXPECT_STREQ(loc_size_text(c.code, text), c.text) << std::hex << int{c.code};
    }
}

// The fields stand in the order they have in the record, which loc_bytes relies on.
struct loc_fields {
    std::uint8_t version, size, horizontal, vertical;
    std::uint32_t latitude, longitude, altitude;
};

std::vector<std::uint8_t> loc_bytes(const loc_fields &f) {
    // Four single bytes, then three numbers of four bytes with the highest first, sixteen bytes in
    // all. EQUATOR becomes 80 00 00 00.
    std::vector<std::uint8_t> b{f.version, f.size, f.horizontal, f.vertical};
    for (std::uint32_t v : {f.latitude, f.longitude, f.altitude})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    return b;
}

// Latitude and longitude are thousandths of a second of arc counted from 2^31. Larger values are
// north or east, smaller ones south or west.
constexpr std::uint32_t EQUATOR = 0x80000000;
// Altitude zero in centimetres. The count starts 100000 m below it, so a raw altitude of 0 prints
// as -100000.00m.
constexpr std::uint32_t SPHEROID = 10000000;

TEST(LocText, Table) {
    // After the altitude come the size, the horizontal and the vertical precision, in that order.
    // In the extreme row a raw latitude of 0 is 2147483648 thousandths south: 596 degrees take
    // 2145600000, 31 minutes take 1860000, and 23.648 seconds are left. The highest altitude is
    // 4294967295 - 10000000 = 4284967295 cm. An unknown version gives the error text in place of
    // all the fields.
    const struct {
        loc_fields fields;
        const char *text;
        const char *note;
    } cases[] = {
        {{0, 0x12, 0x16, 0x13, EQUATOR, EQUATOR, SPHEROID},
         "0 00 00.000 N 0 00 00.000 E 0.00m 1.00m 10000.00m 10.00m",
         "origin"},
        {{0, 0x12, 0x16, 0x13, EQUATOR - 1000, EQUATOR - 1000, SPHEROID - 50},
         "0 00 01.000 S 0 00 01.000 W -0.50m 1.00m 10000.00m 10.00m",
         "one second south and west, 50 cm below: minus sign although metres are 0"},
        {{0, 0x12, 0x16, 0x13, EQUATOR + 1000, EQUATOR, SPHEROID + 50},
         "0 00 01.000 N 0 00 00.000 E 0.50m 1.00m 10000.00m 10.00m",
         "50 cm above"},
        // 52 22 23.000 N = ((52*60+22)*60+23)*1000 = 188543000 thousandths.
        {{0, 0x12, 0x16, 0x13, EQUATOR + 188543000, EQUATOR + 16917000, SPHEROID + 200},
         "52 22 23.000 N 4 41 57.000 E 2.00m 1.00m 10000.00m 10.00m",
         "a real place"},
        {{0, 0x12, 0x16, 0x13, EQUATOR + 123, EQUATOR - 7, SPHEROID - 12345},
         "0 00 00.123 N 0 00 00.007 W -123.45m 1.00m 10000.00m 10.00m",
         "thousandths pad to three digits"},
        {{0, 0x99, 0x00, 0xFF, 0, U32_MAX, 0},
         "596 31 23.648 S 596 31 23.647 E -100000.00m 90000000.00m 0.00m 5000.00m",
         "extremes: raw 0 is -2^31 thousandths, negated without overflow"},
        {{0, 0x12, 0x16, 0x13, EQUATOR, EQUATOR, U32_MAX},
         "0 00 00.000 N 0 00 00.000 E 42849672.95m 1.00m 10000.00m 10.00m",
         "highest altitude exceeds a signed 32-bit count of centimetres"},
        {{1, 0x12, 0x16, 0x13, EQUATOR, EQUATOR, SPHEROID},
         "; error: unknown LOC RR version",
         "version 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<std::uint8_t> data = loc_bytes(c.fields);
        char buffer[LOC_TEXT_SIZE];
        // The result is the buffer passed in, so the call can stand directly in an argument list.
        EXPECT_EQ(loc_text(data.data(), buffer, sizeof buffer), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

// The three size texts, the longest each, are made whole side by side.
TEST(LocText, LongestSizeTextsAreCopiedWhole) {
    // 9, 8 and 7 as the power give three different texts, so one that was overwritten before it
    // was copied would show as a repeated value.
    std::vector<std::uint8_t> data = loc_bytes({0, 0x99, 0x98, 0x97, EQUATOR, EQUATOR, SPHEROID});
    char buffer[LOC_TEXT_SIZE];
    loc_text(data.data(), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "0 00 00.000 N 0 00 00.000 E 0.00m 90000000.00m 9000000.00m 900000.00m");
}

TEST(LocText, SmallBufferIsCutNotOverrun) {
    std::vector<std::uint8_t> data = loc_bytes({0, 0x12, 0x16, 0x13, EQUATOR, EQUATOR, SPHEROID});
    char buffer[12];
    std::memset(buffer, 'x', sizeof buffer);
    // The size passed is 8 although the array has 12: seven characters and the NUL fit, and
    // buffer[8] is the first byte that must keep its 'x'.
    loc_text(data.data(), buffer, 8);
    EXPECT_STREQ(buffer, "0 00 00");
    EXPECT_EQ(buffer[8], 'x');
}

TEST(LabelCount, Table) {
    // A final dot makes no difference and an escaped dot does not split a label. A leading "*"
    // label is not counted when others follow, so "*.b.c." gives 2, but "*" alone gives 1 and a
    // star further in counts like any other label.
    const struct {
        const char *name;
        int count;
    } cases[] = {
        {"", 0},       {".", 1},     {"*", 1},        {"a", 1},     {"a.b.c.", 3}, {"a.b.c", 3},
        {"*.b.c.", 2}, {"*.b.c", 2}, {"a\\.b.c.", 3}, {"*a.b.", 1}, {"b.*.c.", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(label_count(c.name), c.count);
    }
}

TEST(NsapText, Table) {
    const std::uint8_t bytes[] = {0x47, 0x00, 0x05, 0x80, 0xFF, 0xab};
    const struct {
        int length;
        const char *text;
    } cases[] = {
        {0, ""},        {1, "47"},           {2, "47.00"},
        {3, "47.0005"}, {5, "47.0005.80FF"}, {6, "47.0005.80FF.AB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        char text[NSAP_TEXT_SIZE];
        EXPECT_STREQ(nsap_text(c.length, bytes, text), c.text);
    }
}

TEST(NsapText, ShowsAtMost255Bytes) {
    std::vector<std::uint8_t> data(300, 0x11);
    char buffer[NSAP_TEXT_SIZE];
    std::string text = nsap_text(300, data.data(), buffer);
    // 255 bytes: 510 digits and a dot after each of the 127 even indices below 254.
    EXPECT_EQ(text.size(), 510u + 127u);
    EXPECT_EQ(text.substr(text.size() - 10), ".1111.1111") << "index 254 is even but last";
    EXPECT_EQ(text, std::string(nsap_text(255, data.data(), buffer)));
}

TEST(WksNames, Services) {
    const struct {
        int port;
        const char *name;
    } cases[] = {
        {5, "rje"},   {77, "rje"},    {7, "echo"},   {20, "ftp-data"},
        {25, "smtp"}, {53, "domain"}, {144, "NeWS"}, {170, "print-srv"},
        {54, "54"},   {0, "0"},       {171, "171"},  {65535, "65535"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        char spare[NUMBER_TEXT_SIZE];
        EXPECT_STREQ(wks_service_name(c.port, spare), c.name);
    }
}

TEST(WksNames, Protocols) {
    const struct {
        int protocol;
        const char *name;
    } cases[] = {
        {1, "icmp"}, {6, "tcp"}, {11, "nvp-II"}, {16, "chaos"}, {17, "udp"},
        {4, "4"},    {10, "10"}, {0, "0"},       {255, "255"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        char spare[NUMBER_TEXT_SIZE];
        EXPECT_STREQ(wks_protocol_name(c.protocol, spare), c.name);
    }
}

TEST(WksNames, AMissIsWrittenIntoTheCallersBuffer) {
    char service_spare[NUMBER_TEXT_SIZE], protocol_spare[NUMBER_TEXT_SIZE];
    const char *service = wks_service_name(1000, service_spare);
    const char *protocol = wks_protocol_name(200, protocol_spare);
    EXPECT_EQ(service, service_spare);
    EXPECT_EQ(protocol, protocol_spare);
    EXPECT_STREQ(service, "1000");
    EXPECT_STREQ(protocol, "200");
    char unused[NUMBER_TEXT_SIZE] = "untouched";
    EXPECT_STREQ(wks_service_name(53, unused), "domain");
    EXPECT_STREQ(unused, "untouched") << "a hit writes nothing";
}

TEST(Base64Encode, Rfc4648Vectors) {
    // One byte left over after the groups of three gives two characters and "==", two bytes give
    // three and "=".
    const struct {
        const char *src;
        const char *text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        char target[32];
        int n = base64_encode(reinterpret_cast<const std::uint8_t *>(c.src), std::strlen(c.src),
                              target, sizeof target);
        // The return value is the length of the text without its NUL.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(target, c.text);
    }
}

TEST(Base64Encode, AllByteValuesAndAlphabetEnds) {
    // The first three bytes hold the six-bit values 0, 1, 2 and 3, the next three hold 63 four
    // times and the last three 62 four times. The bytes above 0x7F would also show a sign carried
    // into the shifts.
    const std::uint8_t src[] = {0x00, 0x10, 0x83, 0xFF, 0xFF, 0xFF, 0xFB, 0xEF, 0xBE};
    char target[32];
    EXPECT_EQ(base64_encode(src, sizeof src, target, sizeof target), 12);
    EXPECT_STREQ(target, "ABCD////++++");
}

TEST(Base64Encode, TargetMustHoldTheTerminator) {
    const std::uint8_t src[] = {1, 2, 3};
    char target[8];
    // Three bytes make four characters, so with the NUL the smallest target that works is 5.
    EXPECT_EQ(base64_encode(src, 3, target, 4), -1) << "no room for the NUL";
    EXPECT_EQ(base64_encode(src, 3, target, 5), 4);
    EXPECT_EQ(base64_encode(src, 0, target, 0), -1) << "even the empty text needs its NUL";
    EXPECT_EQ(base64_encode(src, 0, target, 1), 0);
}

TEST(Base64Encode, RecordPrinterLimit) {
    // 5106 bytes are 1702 groups of three and make 6808 characters, which fit with the NUL. One
    // byte more starts another group: 6812 characters fill the target exactly and leave no room
    // for the NUL, so the result is -1.
    constexpr std::size_t TEXT_SIZE = 6812;
    std::vector<std::uint8_t> src(5107, 0xA5);
    std::vector<char> target(TEXT_SIZE);
    EXPECT_EQ(base64_encode(src.data(), 5106, target.data(), TEXT_SIZE), 6808);
    EXPECT_EQ(base64_encode(src.data(), 5107, target.data(), TEXT_SIZE), -1);
}

} // namespace
