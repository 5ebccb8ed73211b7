// Comparing the question sections of a query and a reply.
#include "query/query.h"

#include "wire/wire.h"

namespace {

constexpr int EXPANDED_NAME_SIZE = 1026;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_equal(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

struct question {
    char name[EXPANDED_NAME_SIZE];
    int type;
    int qclass;
};

// Moves past a question's name of `used` bytes (-1: it could not be read) and its type
// and class: false when the question cannot be read whole.
bool read_type_and_class(const std::uint8_t *msg_end, const std::uint8_t *&at, int used, int &type,
                         int &qclass) {
    if (used < 0) return false;
    at += used;
    if (msg_end - at < 4) return false;
    type = wire_get16(at);
    qclass = wire_get16(at + 2);
    at += 4;
    return true;
}

// Reads the question at *at and moves past it: false when it cannot be read whole.
bool read_question(const std::uint8_t *msg, const std::uint8_t *msg_end, const std::uint8_t *&at,
                   question &q) {
    return read_type_and_class(msg_end, at, name_expand(msg, msg_end, at, q.name, sizeof q.name),
                               q.type, q.qclass);
}

// The query's question with its name in wire form: the reply's names are compared with
// it as they are read, and no text is made of either.
struct wire_question {
    std::uint8_t name[NAME_WIRE_MAX];
    int type;
    int qclass;
};

bool read_wire_question(const std::uint8_t *msg, const std::uint8_t *msg_end,
                        const std::uint8_t *&at, wire_question &q) {
    return read_type_and_class(msg_end, at, name_unpack(msg, msg_end, at, q.name, sizeof q.name),
                               q.type, q.qclass);
}

constexpr std::uint8_t LABEL_KIND_MASK = 0xC0;
constexpr std::uint8_t KIND_LABEL = 0x00;
constexpr std::uint8_t KIND_POINTER = 0xC0;

// Whether reading the name at `at` needs a byte at or past msg_end (the name was cut off
// there), as opposed to a name that is malformed within the bytes it has. Pointers are
// followed; the count of bytes passed bounds a loop as the codec's walk does.
bool name_runs_past(const std::uint8_t *msg, const std::uint8_t *msg_end, const std::uint8_t *at) {
    const std::ptrdiff_t length = msg_end - msg;
    std::ptrdiff_t visited = 0;
    for (;;) {
        if (at >= msg_end) return true;
        const std::uint8_t b = *at;
        if (b == 0) return false;
        const std::uint8_t kind = b & LABEL_KIND_MASK;
        if (kind == KIND_LABEL) {
            if (msg_end - at <= b + 1) return true;
            at += b + 1;
            visited += b + 1;
        } else if (kind == KIND_POINTER) {
            if (msg_end - at <= 1) return true;
            const int offset = ((b & ~LABEL_KIND_MASK) << 8) | at[1];
            if (offset >= length) return true;
            at = msg + offset;
            visited += 2;
            if (visited >= length) return false;
        } else {
            return false;
        }
    }
}

// question_listed for a question read from the query. A question of msg that runs past
// msg_end gives `cut_off`.
int wire_question_listed(const wire_question &want, const std::uint8_t *msg,
                         const std::uint8_t *msg_end, int cut_off) {
    int count = wire_get16(msg + QDCOUNT_OFFSET);
    const std::uint8_t *at = msg + DNS_HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        bool same = false;
        int used = name_equal(msg, msg_end, at, want.name, same);
        if (used < 0) return name_runs_past(msg, msg_end, at) ? cut_off : -1;
        at += used;
        if (msg_end - at < 4) return cut_off;
        const int type = wire_get16(at);
        const int qclass = wire_get16(at + 2);
        at += 4;
        if (type == want.type && qclass == want.qclass && same) return 1;
    }
    return 0;
}

} // namespace

int question_listed(const char *name, int type, int qclass, const std::uint8_t *msg,
                    const std::uint8_t *msg_end) {
    if (msg_end - msg < DNS_HEADER_SIZE) return -1;
    int count = wire_get16(msg + QDCOUNT_OFFSET);
    const std::uint8_t *at = msg + DNS_HEADER_SIZE;
    question q;
    for (int i = 0; i < count; ++i) {
        if (!read_question(msg, msg_end, at, q)) return -1;
        if (q.type == type && q.qclass == qclass && names_equal(q.name, name)) return 1;
    }
    return 0;
}

int reply_questions_match(const std::uint8_t *query, const std::uint8_t *query_end,
                          const std::uint8_t *reply, const std::uint8_t *reply_end,
                          bool reply_cut) {
    if (query_end - query < DNS_HEADER_SIZE || reply_end - reply < DNS_HEADER_SIZE) return -1;
    int count = wire_get16(query + QDCOUNT_OFFSET);
    if (count != wire_get16(reply + QDCOUNT_OFFSET)) return 0;
    const std::uint8_t *at = query + DNS_HEADER_SIZE;
    wire_question q;
    for (int i = 0; i < count; ++i) {
        if (!read_wire_question(query, query_end, at, q)) return -1;
        // A reply question section that cannot be read does not refuse the reply, but one
        // cut off by the end of what arrived cannot carry the question. Where our own
        // buffer cut the reply, the rest arrived and is only not kept: it cannot be judged.
        if (wire_question_listed(q, reply, reply_end, reply_cut ? -1 : 0) == 0) return 0;
    }
    return 1;
}
