// The host-name syntax check applied to names taken from answers: letters, digits and
// inner hyphens, with a letter or digit on each side of every dot.
#include "wire/wire.h"

namespace {

// Judged on signed characters, so no byte from 0x80 up is a letter or digit.
bool is_letter_or_digit(signed char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool character_ok(signed char before, signed char c, signed char after) {
    if (c == '.') return true;
    if (before == '.' || after == '.' || after == '\0') return is_letter_or_digit(c);
    return is_letter_or_digit(c) || c == '-';
}

} // namespace

int host_name_ok(const char *name) {
    if (name == nullptr) return 0;
    signed char before = '.';
    for (const char *p = name; *p != '\0'; ++p) {
        const auto c = static_cast<signed char>(*p);
        if (!character_ok(before, c, static_cast<signed char>(p[1]))) return 0;
        before = c;
    }
    return 1;
}
