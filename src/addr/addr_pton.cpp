// Address text to address bytes: strict dotted-decimal IPv4 and the IPv6 text forms
// (hexadecimal groups, one double colon, an optional dotted IPv4 tail).
#include "addr/addr.h"
#include "platform/platform.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

constexpr int V4_PARTS = 4;
constexpr int V4_PART_MAX = 255;
constexpr int GROUP_MAX = 0xFFFF;
constexpr int GROUP_SIZE = 2;

// The IPv6 text being read: the 16-byte work area, the bytes filled, the group being
// read and where the double colon stands.
struct v6_reader {
    std::uint8_t work[ADDR_V6_SIZE];
    int filled;
    int group;
    bool group_has_digit;
    int gap; // -1 until a double colon
};

bool store_group(v6_reader &r) {
    if (r.filled + GROUP_SIZE > ADDR_V6_SIZE) return false;
    r.work[r.filled] = static_cast<std::uint8_t>(r.group >> 8);
    r.work[r.filled + 1] = static_cast<std::uint8_t>(r.group & 0xFF);
    r.filled += GROUP_SIZE;
    r.group = 0;
    r.group_has_digit = false;
    return true;
}

bool read_colon(v6_reader &r) {
    if (r.group_has_digit) return store_group(r);
    if (r.gap >= 0) return false; // a second double colon
    r.gap = r.filled;
    return true;
}

// Moves the groups after the double colon to the end of the work area. A double colon
// must stand for at least one zero group, so a full address around it is invalid.
bool open_gap(v6_reader &r) {
    if (r.gap < 0) return true;
    if (r.filled == ADDR_V6_SIZE) return false;
    const int tail = r.filled - r.gap;
    std::memmove(r.work + ADDR_V6_SIZE - tail, r.work + r.gap, static_cast<std::size_t>(tail));
    std::memset(r.work + r.gap, 0, static_cast<std::size_t>(ADDR_V6_SIZE - tail - r.gap));
    r.filled = ADDR_V6_SIZE;
    return true;
}

} // namespace

int addr_pton4(const char *text, std::uint8_t *dst) {
    if (text == nullptr || *text == '\0') return 0;
    std::uint8_t parts[V4_PARTS] = {};
    int open = 0; // parts that have a digit
    bool after_digit = false;
    for (const char *p = text; *p != '\0'; ++p) {
        const int digit = ascii_digit_value(*p);
        if (digit >= 0) {
            if (!after_digit) {
                if (open == V4_PARTS) return 0;
                ++open;
            }
            const int value = parts[open - 1] * 10 + digit;
            if (value > V4_PART_MAX) return 0;
            parts[open - 1] = static_cast<std::uint8_t>(value);
            after_digit = true;
        } else if (*p == '.' && after_digit && open < V4_PARTS) {
            after_digit = false;
        } else {
            return 0;
        }
    }
    if (open < V4_PARTS || !after_digit) return 0;
    std::memcpy(dst, parts, sizeof parts);
    return 1;
}

int addr_pton6(const char *text, std::uint8_t *dst) {
    if (text == nullptr || *text == '\0') return 0;
    if (text[0] == ':') {
        if (text[1] != ':') return 0;
        ++text;
    }
    v6_reader r{{}, 0, 0, false, -1};
    const char *group_start = text;
    bool tail_read = false;
    for (const char *p = text; *p != '\0' && !tail_read; ++p) {
        const int digit = ascii_hex_value(*p);
        if (digit >= 0) {
            r.group = r.group * 16 + digit;
            if (r.group > GROUP_MAX) return 0;
            r.group_has_digit = true;
        } else if (*p == ':') {
            if (!read_colon(r)) return 0;
            group_start = p + 1;
        } else if (*p == '.') {
            // The group read so far starts an IPv4 tail that runs to the end.
            if (r.filled + ADDR_V4_SIZE > ADDR_V6_SIZE ||
                addr_pton4(group_start, r.work + r.filled) != 1)
                return 0;
            r.filled += ADDR_V4_SIZE;
            tail_read = true;
        } else {
            return 0;
        }
    }
    if (!tail_read && r.group_has_digit && !store_group(r)) return 0;
    if (!open_gap(r) || r.filled != ADDR_V6_SIZE) return 0;
    std::memcpy(dst, r.work, ADDR_V6_SIZE);
    return 1;
}

int addr_pton(int family, const char *text, void *dst) {
    if (dst == nullptr) return 0;
    if (family == ADDR_FAMILY_V4) return addr_pton4(text, static_cast<std::uint8_t *>(dst));
    if (family == ADDR_FAMILY_V6) return addr_pton6(text, static_cast<std::uint8_t *>(dst));
    os_set_error(ERROR_INVALID_ARGUMENT);
    return 0;
}

} // namespace dnsstub
