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

// question_listed for a question read from the query.
int wire_question_listed(const wire_question &want, const std::uint8_t *msg,
                         const std::uint8_t *msg_end) {
    int count = wire_get16(msg + QDCOUNT_OFFSET);
    const std::uint8_t *at = msg + DNS_HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        bool same = false;
        int used = name_equal(msg, msg_end, at, want.name, same);
        if (used < 0) return -1;
        at += used;
        if (msg_end - at < 4) return -1;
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
                          const std::uint8_t *reply, const std::uint8_t *reply_end) {
    if (query_end - query < DNS_HEADER_SIZE || reply_end - reply < DNS_HEADER_SIZE) return -1;
    int count = wire_get16(query + QDCOUNT_OFFSET);
    if (count != wire_get16(reply + QDCOUNT_OFFSET)) return 0;
    const std::uint8_t *at = query + DNS_HEADER_SIZE;
    wire_question q;
    for (int i = 0; i < count; ++i) {
        if (!read_wire_question(query, query_end, at, q)) return -1;
        // An unreadable reply question section does not refuse the reply.
        if (wire_question_listed(q, reply, reply_end) == 0) return 0;
    }
    return 1;
}
