// RES_OPTIONS: "debug", "inet6" and "ndots:N", each matched by its beginning.
#include "frame/frame.h"

#include <cstdio>
#include <cstring>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with(const char *text, const char *word) {
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// atoi's reading, without its undefined overflow: white space, a sign, digits.
int read_decimal(const char *p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    unsigned value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<unsigned>(*p - '0');
    return static_cast<int>(negative ? 0u - value : value);
}

} // namespace

void res_setoptions(const char *options_text, const char *source) {
    os_error_guard keep;
    // The caller holds the configuration lock (res_init), or is alone.
    resolver_record &rs = resolver_settings;
    if (rs.options & RESOPT_DEBUG)
        std::printf(";; res_setoptions(\"%s\", \"%s\")...\n", options_text, source);
    const char *p = options_text;
    while (*p) {
        while (blank(*p))
            ++p;
        if (*p == '\0') break;
        if (starts_with(p, "ndots:")) {
            int n = read_decimal(p + 6);
            rs.ndots = n > 15 ? 15u : static_cast<unsigned>(n) & 0xFu;
            if (rs.options & RESOPT_DEBUG)
                std::printf(";;\tndots=%d\n", static_cast<int>(rs.ndots));
        } else if (starts_with(p, "debug")) {
            if ((rs.options & RESOPT_DEBUG) == 0) {
                std::printf(";; res_setoptions(\"%s\", \"%s\")..\n", options_text, source);
                settings_options().fetch_or(RESOPT_DEBUG);
            }
            std::printf(";;\tdebug\n");
        } else if (starts_with(p, "inet6")) {
            settings_options().fetch_or(RESOPT_INET6);
        }
        while (*p && !blank(*p))
            ++p;
    }
}
