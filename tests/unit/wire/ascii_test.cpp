/*
 * Compares the character helpers with expectations looked up in literal strings, and then checks
 * the comparison that ignores letter case. The classification runs over all 256 byte values, so a
 * helper that accepts one character too many is caught as well as one that misses a character.
 */
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace dnsstub;

namespace {

// strchr also finds the terminating NUL, so without the first test byte 0 would count as a member
// of every class.
bool listed(const char *chars, int c) { return c != 0 && std::strchr(chars, c) != nullptr; }

const char *const DIGITS = "0123456789";
const char *const HEX_LOWER = "0123456789abcdef";
const char *const HEX_UPPER = "0123456789ABCDEF";
const char *const UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char *const LOWER = "abcdefghijklmnopqrstuvwxyz";

// Every byte against the classes spelt out here, whatever the locale: the bytes from
// 0x80 up, as a signed char, belong to none.
TEST(Ascii, EveryByteInItsClasses) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Where char is signed, values from 128 up turn negative here, just as they do when read
        // from a string.
        const char c = static_cast<char>(b);
        const bool digit = listed(DIGITS, b);
        EXPECT_EQ(ascii_is_digit(c), digit);
        EXPECT_EQ(ascii_digit_value(c),
                  digit ? static_cast<int>(std::strchr(DIGITS, b) - DIGITS) : -1);
        const char *lower_hex = listed(HEX_LOWER, b) ? std::strchr(HEX_LOWER, b) : nullptr;
        const char *upper_hex = listed(HEX_UPPER, b) ? std::strchr(HEX_UPPER, b) : nullptr;
        // The index in the table is the value: 'c' and 'C' both stand at index 12. Digits are in
        // both tables at the same index, so it does not matter which one is asked first.
        const int hex = lower_hex   ? static_cast<int>(lower_hex - HEX_LOWER)
                        : upper_hex ? static_cast<int>(upper_hex - HEX_UPPER)
                                    : -1;
        EXPECT_EQ(ascii_hex_value(c), hex);
        EXPECT_EQ(ascii_is_hex(c), hex >= 0);
        EXPECT_EQ(ascii_is_space(c), listed(" \t\n\v\f\r", b));
        EXPECT_EQ(ascii_is_blank(c), listed(" \t", b));
        EXPECT_EQ(ascii_is_label(c), listed(UPPER, b) || listed(LOWER, b) || digit || b == '-');
        const char *upper = listed(UPPER, b) ? std::strchr(UPPER, b) : nullptr;
        // The two alphabets run in step, so 'C' at index 2 must become the letter at index 2 of
        // LOWER; a byte that is no capital must come back unchanged.
        EXPECT_EQ(ascii_lower(c), upper ? LOWER[upper - UPPER] : c);
    }
}

TEST(Ascii, EqualButForLetterCase) {
    const struct {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"Host.Example", "host.EXAMPLE", true},
        {"", "", true},
        {"a", "", false},
        {"", "a", false},
        {"ab", "abc", false},
        {"[", "{", false}, // they differ by the case bit but are no letters
        {"@", "`", false},
        {"\xC9", "\xE9", false}, // nor are bytes from 0x80 up
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ascii_equal_nocase(c.a, c.b), c.equal);
        // Swapped arguments must agree, so that a string that is a prefix of the other is told
        // apart from either side.
        EXPECT_EQ(ascii_equal_nocase(c.b, c.a), c.equal);
    }
}

} // namespace
