// Address text forms: strict IPv4 and IPv6 text to address bytes, and IPv6 bytes to
// text. Families are the library's own codes: 2 (4 bytes) and 24 (16 bytes).
#pragma once

#include <cstdint>

namespace dnsstub {

constexpr int ADDR_FAMILY_V4 = 2;
constexpr int ADDR_FAMILY_V6 = 24;
constexpr int ADDR_V4_SIZE = 4;
constexpr int ADDR_V6_SIZE = 16;
constexpr int ADDR_V6_TEXT_SIZE = 46;

// The reader behind the inet_aton export: classic dotted IPv4 text of 1-4 parts in any
// base. 1 and the 4 address bytes in dst (unless null), or 0 with dst untouched; no code.
int addr_aton(const char *text, std::uint8_t *dst);

// 1 and the bytes in dst when text is valid for the family; 0 (dst untouched, no code).
// A family other than 2 or 24 also gives 0, with 22 set through both forms.
int addr_pton(int family, const char *text, void *dst);
// Four dot-separated decimal numbers 0-255 (leading zeros allowed), nothing else.
int addr_pton4(const char *text, std::uint8_t *dst);
// Hexadecimal groups of any length up to 0xFFFF, one double colon standing for at least
// one zero group, an optional dotted-decimal tail in the last 4 bytes.
int addr_pton6(const char *text, std::uint8_t *dst);

// The text of 16 IPv6 address bytes in dst, or null with 28 set through both forms
// when it does not fit in `size` bytes (dst untouched). Family 24 only: any other gives
// null with 22 set through both forms.
const char *addr_ntop(int family, const void *src, char *dst, int size);

} // namespace dnsstub
