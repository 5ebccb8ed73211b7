// IPv6 address bytes to text: the longest zero run shortened to a double colon, and the
// dotted IPv4 tail for the compatible and mapped forms.
#include "addr/addr.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace dnsstub {

namespace {

constexpr int GROUPS = 8;
constexpr int TAIL_GROUP = 6;
constexpr int MAPPED_MARK_GROUP = 5;
constexpr unsigned MAPPED_MARK = 0xFFFF;
constexpr int COMPATIBLE_RUN = 6; // ::a.b.c.d
constexpr int MAPPED_RUN = 5;     // ::ffff:a.b.c.d

struct zero_run {
    int start;
    int length; // 0: nothing is shortened
};

// The longest run of zero groups, the first of equal ones; a single zero is not a run.
zero_run longest_zero_run(const unsigned (&groups)[GROUPS]) {
    zero_run best{-1, 0};
    zero_run current{-1, 0};
    for (int i = 0; i < GROUPS; ++i) {
        if (groups[i] != 0) {
            current = {-1, 0};
            continue;
        }
        if (current.length == 0) current.start = i;
        ++current.length;
        if (current.length > best.length) best = current;
    }
    if (best.length < 2) return {-1, 0};
    return best;
}

bool writes_v4_tail(const zero_run &run, const unsigned (&groups)[GROUPS]) {
    return run.start == 0 &&
           (run.length == COMPATIBLE_RUN ||
            (run.length == MAPPED_RUN && groups[MAPPED_MARK_GROUP] == MAPPED_MARK));
}

// The work buffer holds the longest address text, so nothing here is ever cut short.
void append_colon(char (&work)[ADDR_V6_TEXT_SIZE], int &pos) {
    work[pos++] = ':';
    work[pos] = '\0';
}

void append_group(char (&work)[ADDR_V6_TEXT_SIZE], int &pos, unsigned group) {
    const int n =
        std::snprintf(work + pos, sizeof work - static_cast<std::size_t>(pos), "%x", group);
    pos += n > 0 ? n : 0;
}

void append_v4_tail(char (&work)[ADDR_V6_TEXT_SIZE], int &pos, const std::uint8_t *v4) {
    const int n =
        std::snprintf(work + pos, sizeof work - static_cast<std::size_t>(pos), "%u.%u.%u.%u",
                      unsigned{v4[0]}, unsigned{v4[1]}, unsigned{v4[2]}, unsigned{v4[3]});
    pos += n > 0 ? n : 0;
}

void build_text(const std::uint8_t *bytes, char (&work)[ADDR_V6_TEXT_SIZE]) {
    unsigned groups[GROUPS];
    for (int i = 0; i < GROUPS; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    const zero_run run = longest_zero_run(groups);
    int pos = 0;
    work[0] = '\0';
    for (int i = 0; i < GROUPS; ++i) {
        if (run.length > 0 && i >= run.start && i < run.start + run.length) {
            if (i == run.start) append_colon(work, pos);
            continue;
        }
        if (i != 0) append_colon(work, pos);
        if (i == TAIL_GROUP && writes_v4_tail(run, groups)) {
            append_v4_tail(work, pos, bytes + 2 * TAIL_GROUP);
            return;
        }
        append_group(work, pos, groups[i]);
    }
    if (run.length > 0 && run.start + run.length == GROUPS) append_colon(work, pos);
}

} // namespace

const char *addr_ntop(int family, const void *src, char *dst, int size) {
    if (family != ADDR_FAMILY_V6 || src == nullptr) {
        os_set_error(ERROR_INVALID_ARGUMENT);
        return nullptr;
    }
    char work[ADDR_V6_TEXT_SIZE];
    build_text(static_cast<const std::uint8_t *>(src), work);
    const std::size_t needed = std::strlen(work) + 1;
    if (dst == nullptr || size < 0 || needed > static_cast<std::size_t>(size)) {
        os_set_error(ERROR_NO_SPACE);
        return nullptr;
    }
    std::memcpy(dst, work, needed);
    return dst;
}

} // namespace dnsstub
