// The host-name syntax check applied to names taken from answers: letters, digits and
// inner hyphens, with a letter or digit on each side of every dot.
#include "wire/wire.h"

namespace dnsstub {

// Label by label: every run between dots holds only label characters and neither starts
// nor ends with a hyphen (empty runs are allowed).
int host_name_ok(const char *name) {
    if (name == nullptr) return 0;
    const char *p = name;
    for (;;) {
        const char *label = p;
        while (ascii_is_label(*p))
            ++p;
        if (p != label && (*label == '-' || p[-1] == '-')) return 0;
        if (*p == '\0') return 1;
        if (*p != '.') return 0;
        ++p;
    }
}

} // namespace dnsstub
