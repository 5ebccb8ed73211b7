// RES_OPTIONS: "debug", "inet6" and "ndots:N", each matched by its beginning.
#include "frame/frame.h"
#include "wire/wire.h"

#include <cstring>

namespace {

bool starts_with(const char *text, const char *word) {
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// atoi's reading, without its undefined overflow: white space, a sign, digits.
int read_decimal(const char *p) {
    while (ascii_is_space(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    unsigned value = 0;
    for (; ascii_is_digit(*p); ++p)
        value = value * 10 + static_cast<unsigned>(ascii_digit_value(*p));
    return static_cast<int>(negative ? 0u - value : value);
}

} // namespace

void res_setoptions(const char *options_text, const char *source) {
    // The caller holds the configuration lock (res_init), or is alone: these are the
    // settings the trace reads then.
    resolver_record &rs = resolver_settings;
    trace_print(";; res_setoptions(\"%s\", \"%s\")...\n", options_text, source);
    const char *p = options_text;
    while (*p) {
        while (ascii_is_blank(*p))
            ++p;
        if (*p == '\0') break;
        if (starts_with(p, "ndots:")) {
            int n = read_decimal(p + 6);
            rs.ndots = n > 15 ? 15u : static_cast<unsigned>(n) & 0xFu;
            trace_print(";;\tndots=%d\n", static_cast<int>(rs.ndots));
        } else if (starts_with(p, "debug")) {
            // The word that turns the trace on announces itself in it.
            if ((rs.options & RESOPT_DEBUG) == 0) {
                settings_options().fetch_or(RESOPT_DEBUG);
                trace_print(";; res_setoptions(\"%s\", \"%s\")..\n", options_text, source);
            }
            trace_print(";;\tdebug\n");
        } else if (starts_with(p, "inet6")) {
            settings_options().fetch_or(RESOPT_INET6);
        }
        while (*p && !ascii_is_blank(*p))
            ++p;
    }
}
