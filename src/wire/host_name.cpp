// The host-name syntax check applied to names taken from answers: letters, digits and
// inner hyphens, with a letter or digit on each side of every dot.
#include "wire/wire.h"

#include <array>

namespace {

// Letters, digits and the hyphen: what a label may hold. No byte from 0x80 up is one,
// whatever the locale.
constexpr std::array<bool, 256> make_label_chars() {
    std::array<bool, 256> chars{};
    for (int c = 0; c < 256; ++c)
        chars[c] =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    return chars;
}

constexpr std::array<bool, 256> LABEL_CHARS = make_label_chars();

bool is_label_char(char c) { return LABEL_CHARS[static_cast<unsigned char>(c)]; }

} // namespace

// Label by label: every run between dots holds only label characters and neither starts
// nor ends with a hyphen (empty runs are allowed).
int host_name_ok(const char *name) {
    if (name == nullptr) return 0;
    const char *p = name;
    for (;;) {
        const char *label = p;
        while (is_label_char(*p))
            ++p;
        if (p != label && (*label == '-' || p[-1] == '-')) return 0;
        if (*p == '\0') return 1;
        if (*p != '.') return 0;
        ++p;
    }
}
