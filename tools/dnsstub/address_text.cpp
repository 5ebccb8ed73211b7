/*
 * Turns raw address bytes into text. ipv6_text joins the bytes into eight 16-bit groups, finds the
 * zero run to shorten, then either hands the last four bytes to ipv4_text for a dotted tail or
 * writes the groups in hex.
 */
#include "address_text.h"

#include <cstdio>

namespace {

constexpr int GROUPS = 8;
constexpr int TAIL_GROUP = 6;
constexpr int TAIL_OFFSET = 12;
constexpr unsigned MAPPED_MARK = 0xFFFF;

struct zero_run {
    int start = -1;
    int length = 0;
};

// RFC 5952 4.2: only a run of at least two groups is shortened; the first longest wins.
zero_run longest_zero_run(const unsigned (&groups)[GROUPS]) {
    zero_run best;
    for (int i = 0; i < GROUPS;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < GROUPS && groups[j] == 0)
            ++j;
        // The strict comparison keeps the first of equal runs.
        if (j - i > best.length) best = {i, j - i};
        i = j;
    }
    if (best.length < 2) best = {};
    return best;
}

} // namespace

std::string ipv4_text(const unsigned char *bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string ipv6_text(const unsigned char *bytes) {
    unsigned groups[GROUPS];
    for (int i = 0; i < GROUPS; ++i)
        groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    zero_run run = longest_zero_run(groups);
    // The run must be exactly six groups: ::1 has seven zero groups and goes through the loop
    // below instead.
    if (run.start == 0 && run.length == TAIL_GROUP) return "::" + ipv4_text(bytes + TAIL_OFFSET);
    if (run.start == 0 && run.length == TAIL_GROUP - 1 && groups[TAIL_GROUP - 1] == MAPPED_MARK)
        return "::ffff:" + ipv4_text(bytes + TAIL_OFFSET);
    std::string out;
    char part[8];
    for (int i = 0; i < GROUPS; ++i) {
        if (i == run.start) {
            out += "::";
            i += run.length - 1;
            continue;
        }
        // No separator follows "::": 2001:db8::1 shortens groups 2 to 6, and group 7 is added
        // directly.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(part, sizeof part, "%x", groups[i]);
        out += part;
    }
    return out;
}
