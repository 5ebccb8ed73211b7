// RES_OPTIONS: "debug", "inet6", "ndots:N" and "randomcase", each matched by its
// beginning.
#include "frame/frame.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

// A text shorter than the word differs at its terminator, where strncmp stops, so nothing past the
// end is read.
bool starts_with(const char *text, const char *word) {
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// atoi's reading, without its undefined overflow: white space, a sign, digits.
int read_decimal(const char *p) {
    while (ascii_is_space(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // Unsigned, so a long run of digits wraps modulo 2^32 instead of overflowing.
    unsigned value = 0;
    for (; ascii_is_digit(*p); ++p)
        value = value * 10 + static_cast<unsigned>(ascii_digit_value(*p));
    return static_cast<int>(negative ? 0u - value : value);
}

// Keeps the result within 0 to 15, what the 4-bit ndots field holds: "20" is capped to 15, while a
// negative number keeps its low four bits, so "-1" gives 15 and "-16" gives 0.
int ndots_value(const char *number_text) {
    int n = read_decimal(number_text);
    return n > 15 ? 15 : n & 0xF;
}

// Applies the string to `rs` (when given), or writes the trace it gives.
void walk_options(resolver_record *rs, const char *options_text, const char *source,
                  bool debug_on) {
    const bool apply = rs != nullptr;
    if (!apply && debug_on)
        trace_write(";; res_setoptions(\"%s\", \"%s\")...\n", options_text, source);
    const char *p = options_text;
    while (*p) {
        while (ascii_is_blank(*p))
            ++p;
        if (*p == '\0') break;
        if (starts_with(p, "ndots:")) {
            int n = ndots_value(p + 6);
            if (apply)
                rs->ndots = static_cast<unsigned>(n);
            else if (debug_on)
                trace_write(";;\tndots=%d\n", n);
        } else if (starts_with(p, "debug")) {
            if (apply) {
                rs->options |= RESOPT_DEBUG;
            } else {
                // The word that turns the trace on announces itself in it.
                if (!debug_on)
                    trace_write(";; res_setoptions(\"%s\", \"%s\")..\n", options_text, source);
                // Words after this one are traced too; an ndots before it was passed silently if
                // the trace was off.
                debug_on = true;
                trace_write(";;\tdebug\n");
            }
        } else if (starts_with(p, "inet6")) {
            if (apply) rs->options |= RESOPT_INET6;
        } else if (starts_with(p, "randomcase")) {
            if (apply) rs->options |= RESOPT_RANDOMCASE;
        }
        // The rest of the word is skipped unread: "debugging" counts as debug, "debug,inet6" sets
        // debug alone, and an unknown word does nothing.
        while (*p && !ascii_is_blank(*p))
            ++p;
    }
}

} // namespace

void res_setoptions_apply(resolver_record &rs, const char *options_text) {
    walk_options(&rs, options_text, "", false);
}

// The lock spans the copy, the change and the publishing, so no other configuration call's update
// is lost in between.
void res_setoptions(const char *options_text, const char *) {
    os_config_guard locked;
    resolver_record rs = settings_snapshot();
    res_setoptions_apply(rs, options_text);
    settings_publish(rs);
}

// The null record selects tracing: the string is walked again and no configuration is touched.
void res_setoptions_trace(const char *options_text, const char *source, bool debug_before) {
    walk_options(nullptr, options_text, source, debug_before);
}

} // namespace dnsstub
