// inet_aton: the classic dotted IPv4 notation of one to four parts, each in decimal,
// octal or hexadecimal, classified as ASCII whatever locale the host has chosen.
#include "addr/addr.h"
#include "wire/wire.h"

#include "dnsstub.h"

#include <cstdint>
#include <cstring>

namespace dnsstub {

namespace {

constexpr int PARTS_MAX = 4;
constexpr std::uint32_t BASE_DECIMAL = 10;
constexpr std::uint32_t BASE_OCTAL = 8;
constexpr std::uint32_t BASE_HEX = 16;

// The largest last part for each part count: the bits left below the earlier parts.
constexpr std::uint32_t LAST_PART_MAX[PARTS_MAX + 1] = {0, 0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};

// Reads one part at p into value (modulo 2^32): the character after it, or null when
// the part does not begin with a digit. Octal parts take 8 and 9 at face value.
const char *read_part(const char *p, std::uint32_t &value) {
    if (!ascii_is_digit(*p)) return nullptr;
    std::uint32_t base = BASE_DECIMAL;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = BASE_HEX;
        p += 2;
    } else if (p[0] == '0') {
        base = BASE_OCTAL;
        p += 1;
    }
    value = 0;
    for (;; ++p) {
        const int digit = base == BASE_HEX ? ascii_hex_value(*p) : ascii_digit_value(*p);
        if (digit < 0) return p;
        value = value * base + static_cast<std::uint32_t>(digit);
    }
}

// Splits the text into parts: their count, or 0 when the text is invalid.
int read_parts(const char *text, std::uint32_t (&parts)[PARTS_MAX]) {
    int count = 0;
    const char *p = text;
    for (;;) {
        p = read_part(p, parts[count]);
        if (p == nullptr) return 0;
        ++count;
        if (*p == '\0' || ascii_is_space(*p)) return count;
        if (*p != '.' || count == PARTS_MAX) return 0;
        ++p;
    }
}

} // namespace

int addr_aton(const char *text, std::uint8_t *dst) {
    if (text == nullptr) return 0;
    std::uint32_t parts[PARTS_MAX] = {};
    const int count = read_parts(text, parts);
    if (count == 0 || parts[count - 1] > LAST_PART_MAX[count]) return 0;
    // Earlier parts are shifted into place and ORed; bits beyond bit 31 are lost.
    std::uint32_t address = parts[count - 1];
    for (int i = 0; i < count - 1; ++i)
        address |= parts[i] << (24 - 8 * i);
    if (dst != nullptr) {
        dst[0] = static_cast<std::uint8_t>(address >> 24);
        dst[1] = static_cast<std::uint8_t>(address >> 16);
        dst[2] = static_cast<std::uint8_t>(address >> 8);
        dst[3] = static_cast<std::uint8_t>(address);
    }
    return 1;
}

extern "C" DNSSTUB_API int DNSSTUB_CALL inet_aton(const char *text,
                                                  struct in_addr *addr) DNSSTUB_NOTHROW {
    std::uint8_t wire[ADDR_V4_SIZE];
    if (addr_aton(text, wire) != 1) return 0;
    static_assert(sizeof(addr->s_addr) == sizeof wire, "in_addr holds four bytes");
    if (addr != nullptr) std::memcpy(&addr->s_addr, wire, sizeof wire);
    return 1;
}

} // namespace dnsstub
