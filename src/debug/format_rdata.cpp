// Formatters for record data that a printf conversion cannot show directly: durations,
// signature dates, RFC 1876 locations, NSAP addresses, WKS names and base64.
#include "debug/debug_internal.h"
#include "wire/wire.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

namespace dnsstub {

namespace {

// Turns numbers and raw bytes of record data into text held in buffers that the caller supplies;
// nothing here writes to a stream or keeps state between calls. The text functions return a
// pointer so that a call can sit directly in a printf argument list, which means two results used
// in one printf need two buffers. Range and length limits are applied before bytes are written,
// because the callers pass on values taken straight from a message.
constexpr std::uint32_t SECONDS_PER_MINUTE = 60;
constexpr std::uint32_t SECONDS_PER_HOUR = 3600;
constexpr std::uint32_t SECONDS_PER_DAY = 86400;

// Bounds the text of nsap_text: 255 bytes give 510 hex digits, 127 dots and the closing zero, so
// NSAP_TEXT_SIZE has to be at least 638.
constexpr int NSAP_SHOWN_MAX = 255;

// LOC coordinates are unsigned offsets from these references (RFC 1876).
constexpr std::int64_t LOC_EQUATOR = std::int64_t{1} << 31;
constexpr std::int64_t LOC_ALTITUDE_BASE = 10000000;
constexpr std::uint8_t LOC_VERSION = 0;

struct number_name {
    int number;
    const char *name;
};

// Searched from the front, so the order is free, but the size must match the rows. With too few
// rows the array would end in zeroed entries, and a lookup of port 0 would then match one and
// return a null name.
constexpr std::array<number_name, 46> wks_services{{
    {5, "rje"},         {7, "echo"},        {9, "discard"},    {11, "systat"},
    {13, "daytime"},    {15, "netstat"},    {17, "qotd"},      {19, "chargen"},
    {20, "ftp-data"},   {21, "ftp"},        {23, "telnet"},    {25, "smtp"},
    {37, "time"},       {39, "rlp"},        {42, "name"},      {43, "whois"},
    {53, "domain"},     {57, "apts"},       {59, "apfs"},      {67, "bootps"},
    {68, "bootpc"},     {69, "tftp"},       {77, "rje"},       {79, "finger"},
    {87, "link"},       {95, "supdup"},     {100, "newacct"},  {101, "hostnames"},
    {102, "iso-tsap"},  {103, "x400"},      {104, "x400-snd"}, {105, "csnet-ns"},
    {109, "pop-2"},     {111, "sunrpc"},    {113, "auth"},     {115, "sftp"},
    {117, "uucp-path"}, {119, "nntp"},      {121, "erpc"},     {123, "ntp"},
    {133, "statsrv"},   {136, "profile"},   {144, "NeWS"},     {161, "snmp"},
    {162, "snmp-trap"}, {170, "print-srv"},
}};

constexpr std::array<number_name, 12> wks_protocols{{
    {1, "icmp"},
    {2, "igmp"},
    {3, "ggp"},
    {5, "st"},
    {6, "tcp"},
    {7, "ucl"},
    {8, "egp"},
    {9, "igp"},
    {11, "nvp-II"},
    {12, "pup"},
    {16, "chaos"},
    {17, "udp"},
}};

// A hit returns the static name and leaves the buffer untouched; a miss returns the buffer itself.
// A second miss with the same buffer therefore overwrites the first result.
template <std::size_t N>
const char *name_or_number(const std::array<number_name, N> &names, int number, char *buffer,
                           std::size_t size) {
    for (const number_name &entry : names)
        if (entry.number == number) return entry.name;
    std::snprintf(buffer, size, "%d", number);
    return buffer;
}

const char *plural(std::uint32_t count) { return count == 1 ? "" : "s"; }

// Appends "<count> <unit>[s]" after a space when something was written already.
void append_part(char *text, std::size_t size, std::uint32_t count, const char *unit) {
    // Zero units are left out entirely, so 86405 seconds reads "1 day 5 secs".
    if (count == 0) return;
    std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s%u %s%s", used != 0 ? " " : "", count, unit,
                  plural(count));
}

// Days since 1970-01-01 to a proleptic Gregorian date, counted in 400-year eras that
// start on 1 March so the leap day falls at the end of each year.
void civil_from_days(std::uint32_t days, int &year, int &month, int &day) {
    // Days from 0000-03-01 to 1970-01-01. Day 0 becomes 719468, which is day 135080 of era 4 and
    // comes out as year 369 of that era, day 306 of the March-based year: 1 January 1970.
    constexpr std::uint32_t DAYS_1970_FROM_0000_03_01 = 719468;
    constexpr std::uint32_t DAYS_PER_ERA = 146097;
    std::uint32_t z = days + DAYS_1970_FROM_0000_03_01;
    std::uint32_t era = z / DAYS_PER_ERA;
    std::uint32_t day_of_era = z - era * DAYS_PER_ERA;
    // The corrections take out leap days before the division by 365. Day 1460 is the 29 February
    // that ends the fourth year: uncorrected it gives 1460 / 365 = 4, corrected 1459 / 365 = 3.
    std::uint32_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    std::uint32_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // From March on, each run of five months has 153 days, which this integer formula follows
    // without a table: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 = 1 (April).
    std::uint32_t month_from_march = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

// The numbers are magnitudes; the sign is carried by the hemisphere letter alone.
struct angle {
    int degrees, minutes, seconds, thousandths;
    char hemisphere;
};

// Splits an offset in thousandths of an arc second. A raw value 3723004 below the reference gives
// thousandths 4, seconds 3, minutes 2 and degrees 1, with the negative letter; the reference
// itself gets the positive one.
angle loc_angle(std::uint32_t raw, char positive, char negative) {
    std::int64_t value = std::int64_t{raw} - LOC_EQUATOR;
    angle a{};
    a.hemisphere = value < 0 ? negative : positive;
    // Needs the 64-bit type: a raw value of 0 gives -2^31, whose negation does not fit a 32-bit
    // int.
    if (value < 0) value = -value;
    a.thousandths = static_cast<int>(value % 1000);
    value /= 1000;
    a.seconds = static_cast<int>(value % 60);
    value /= 60;
    a.minutes = static_cast<int>(value % 60);
    a.degrees = static_cast<int>(value / 60);
    return a;
}

constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE64_PAD = '=';

} // namespace

// Example: 90061 seconds gives "1 day 1 hour 1 min 1 sec".
const char *duration_text(std::uint32_t seconds, char (&text)[DURATION_TEXT_SIZE]) {
    // Without this case all four parts would be skipped and the text would be empty.
    if (seconds == 0) {
        std::snprintf(text, sizeof text, "0 secs");
        return text;
    }
    text[0] = '\0';
    append_part(text, sizeof text, seconds / SECONDS_PER_DAY, "day");
    append_part(text, sizeof text, seconds % SECONDS_PER_DAY / SECONDS_PER_HOUR, "hour");
    append_part(text, sizeof text, seconds % SECONDS_PER_HOUR / SECONDS_PER_MINUTE, "min");
    append_part(text, sizeof text, seconds % SECONDS_PER_MINUTE, "sec");
    return text;
}

const char *date_text(std::uint32_t seconds, char (&text)[DATE_TEXT_SIZE]) {
    int year = 0, month = 0, day = 0;
    // Plain arithmetic instead of the C library's time functions, so the result is UTC whatever
    // the local time zone. The largest input, 4294967295, gives 21060207062815.
    civil_from_days(seconds / SECONDS_PER_DAY, year, month, day);
    std::uint32_t in_day = seconds % SECONDS_PER_DAY;
    // Years stay within 1970-2106; the bounds only show the compiler that 14 digits fit.
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u",
                  static_cast<unsigned>(year) % 10000, static_cast<unsigned>(month) % 100,
                  static_cast<unsigned>(day) % 100, in_day / SECONDS_PER_HOUR,
                  in_day % SECONDS_PER_HOUR / SECONDS_PER_MINUTE, in_day % SECONDS_PER_MINUTE);
    return text;
}

// The high four bits are a digit and the low four a power of ten, in centimetres: 0x13 is 1 * 10^3
// cm and gives "10.00". Taking both modulo 10 keeps the stated upper bound even for nibbles above
// 9.
const char *loc_size_text(std::uint8_t code, char (&text)[LOC_SIZE_TEXT_SIZE]) {
    // Up to 9e9 centimetres: more than 32 bits, but the metres fit again.
    std::uint64_t value = (code >> 4) % 10;
    for (int power = (code & 0x0F) % 10; power > 0; --power)
        value *= 10;
    std::snprintf(text, sizeof text, "%u.%.2u", static_cast<unsigned>(value / 100),
                  static_cast<unsigned>(value % 100));
    return text;
}

// The data must hold LOC_DATA_SIZE bytes when its first byte is LOC_VERSION. With another version
// that one byte is all that is read, so shorter data is acceptable then.
const char *loc_text(const std::uint8_t *data, char *buffer, std::size_t size) {
    wire_reader r = wire_read(data, LOC_DATA_SIZE);
    if (wire_take8(r) != LOC_VERSION) {
        std::snprintf(buffer, size, "; error: unknown LOC RR version");
        return buffer;
    }
    // Three buffers, since all three texts are used by the one printf at the end.
    char size_text[LOC_SIZE_TEXT_SIZE], horizontal[LOC_SIZE_TEXT_SIZE],
        vertical[LOC_SIZE_TEXT_SIZE];
    loc_size_text(wire_take8(r), size_text);
    loc_size_text(wire_take8(r), horizontal);
    loc_size_text(wire_take8(r), vertical);
    // The reads follow the wire order, one per statement; as arguments of a single call their
    // order would be unspecified.
    angle latitude = loc_angle(wire_take32(r), 'N', 'S');
    angle longitude = loc_angle(wire_take32(r), 'E', 'W');
    std::int64_t altitude = std::int64_t{wire_take32(r)} - LOC_ALTITUDE_BASE;
    // The sign is printed apart from the number because whole metres can be zero: -50 cm must give
    // "-0.50m", and an integer 0 cannot carry the minus.
    const char *sign = altitude < 0 ? "-" : "";
    if (altitude < 0) altitude = -altitude;
    std::snprintf(buffer, size, "%d %.2d %.2d.%.3d %c %d %.2d %.2d.%.3d %c %s%u.%.2um %sm %sm %sm",
                  latitude.degrees, latitude.minutes, latitude.seconds, latitude.thousandths,
                  latitude.hemisphere, longitude.degrees, longitude.minutes, longitude.seconds,
                  longitude.thousandths, longitude.hemisphere, sign,
                  static_cast<unsigned>(altitude / 100), static_cast<unsigned>(altitude % 100),
                  size_text, horizontal, vertical);
    return buffer;
}

int label_count(const char *name) {
    std::size_t length = std::strlen(name);
    int count = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] == '.') ++count;
    if (name[0] == '*' && count != 0) --count;
    if (length != 0 && name[length - 1] != '.') ++count;
    return count;
}

const char *nsap_text(int length, const std::uint8_t *data, char (&text)[NSAP_TEXT_SIZE]) {
    constexpr char HEX[] = "0123456789ABCDEF";
    if (length > NSAP_SHOWN_MAX) length = NSAP_SHOWN_MAX;
    char *out = text;
    for (int i = 0; i < length; ++i) {
        *out++ = HEX[data[i] >> 4];
        *out++ = HEX[data[i] & 0x0F];
        // A dot follows the first byte and then every second one, but not the last: 47 00 05 gives
        // "47.0005".
        if (i % 2 == 0 && i + 1 < length) *out++ = '.';
    }
    *out = '\0';
    return text;
}

const char *wks_service_name(int port, char (&spare)[NUMBER_TEXT_SIZE]) {
    return name_or_number(wks_services, port, spare, sizeof spare);
}

const char *wks_protocol_name(int protocol, char (&spare)[NUMBER_TEXT_SIZE]) {
    return name_or_number(wks_protocols, protocol, spare, sizeof spare);
}

// Returns the number of characters without the closing zero, or -1 with the target untouched.
// Empty input gives 0 and an empty string.
int base64_encode(const std::uint8_t *src, std::size_t srclength, char *target,
                  std::size_t targsize) {
    // Beyond this the count of characters would not fit the int result.
    if (srclength > static_cast<std::size_t>(INT_MAX) / 4 * 3) return -1;
    // Each started group of three bytes costs four characters, so 4 bytes need 8. The comparison
    // below uses >= to keep a place for the closing zero.
    std::size_t needed = (srclength + 2) / 3 * 4;
    if (needed >= targsize) return -1;
    char *out = target;
    std::size_t i = 0;
    for (; i + 3 <= srclength; i += 3) {
        std::uint32_t group =
            (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
        *out++ = BASE64_ALPHABET[group >> 18];
        *out++ = BASE64_ALPHABET[(group >> 12) & 0x3F];
        *out++ = BASE64_ALPHABET[(group >> 6) & 0x3F];
        *out++ = BASE64_ALPHABET[group & 0x3F];
    }
    // One or two bytes remain; the absent ones count as zero bits and show as padding. The single
    // byte 0x4D gives "TQ==", and 0x4D 0x61 gives "TWE=".
    if (i < srclength) {
        std::uint32_t group = std::uint32_t{src[i]} << 16;
        if (i + 1 < srclength) group |= std::uint32_t{src[i + 1]} << 8;
        *out++ = BASE64_ALPHABET[group >> 18];
        *out++ = BASE64_ALPHABET[(group >> 12) & 0x3F];
        *out++ = i + 1 < srclength ? BASE64_ALPHABET[(group >> 6) & 0x3F] : BASE64_PAD;
        *out++ = BASE64_PAD;
    }
    *out = '\0';
    return static_cast<int>(out - target);
}

} // namespace dnsstub
