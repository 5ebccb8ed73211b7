// Comparing the question sections of a query and a reply.
#include "query/query.h"

#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

// A reader at the first question of msg..msg_end, run past the end when the message has
// no whole header; `count` is its QDCOUNT.
wire_reader questions_of(const std::uint8_t *msg, const std::uint8_t *msg_end, int &count) {
    wire_reader r = wire_read(msg, msg_end - msg);
    wire_skip(r, DNS_HEADER_SIZE);
    count = wire_ok(r) ? wire_get16(msg + QDCOUNT_OFFSET) : 0;
    return r;
}

struct question_tail {
    int type;
    int qclass;
};

// The type and class after a question's name: false when they do not fit.
bool take_tail(wire_reader &r, question_tail &tail) {
    tail.type = wire_take16(r);
    tail.qclass = wire_take16(r);
    return wire_ok(r);
}

// The query's question with its name in wire form: the reply's names are compared with
// it as they are read, and no text is made of either.
struct wire_question {
    std::uint8_t name[NAME_WIRE_MAX];
    question_tail tail;
};

bool same_tail(const question_tail &a, const question_tail &b) {
    return a.type == b.type && a.qclass == b.qclass;
}

// 1 when a question read from the query is among the `count` questions at `r`, else 0;
// -1 when one cannot be read, the end of what arrived included.
int wire_question_listed(const wire_question &want, wire_reader r, int count, bool exact_case) {
    for (int i = 0; i < count; ++i) {
        bool same = false;
        question_tail tail{};
        if (!wire_take_name_equal(r, want.name, same, exact_case) || !take_tail(r, tail)) return -1;
        if (same_tail(tail, want.tail) && same) return 1;
    }
    return 0;
}

// The bytes of the query's `count` questions when each name in them is written out to
// its end, so that equal bytes anywhere mean equal questions; 0 when a name holds a
// pointer (its name depends on the rest of the message) or cannot be read.
int plain_questions_size(const std::uint8_t *query, const std::uint8_t *query_end, int count) {
    const long size = query_end - query;
    long at = DNS_HEADER_SIZE;
    for (int i = 0; i < count; ++i) {
        const long name_start = at;
        for (;;) {
            if (at >= size) return 0;
            const int length = query[at];
            if (length > LABEL_MAX) return 0;
            at += 1 + length;
            if (at - name_start > NAME_WIRE_MAX) return 0;
            if (length == 0) break;
        }
        if (size - at < QUESTION_TAIL_SIZE) return 0;
        at += QUESTION_TAIL_SIZE;
    }
    return static_cast<int>(at - DNS_HEADER_SIZE);
}

} // namespace

int reply_questions_match(const std::uint8_t *query, const std::uint8_t *query_end,
                          const std::uint8_t *reply, const std::uint8_t *reply_end,
                          bool exact_case) {
    int count = 0, reply_count = 0;
    wire_reader r = questions_of(query, query_end, count);
    const wire_reader reply_questions = questions_of(reply, reply_end, reply_count);
    if (!wire_ok(r) || !wire_ok(reply_questions)) return -1;
    if (count != reply_count) return 0;
    // Servers echo the question as it was sent: the same bytes need no walk of either.
    const int plain = plain_questions_size(query, query_end, count);
    if (plain > 0 && reply_end - reply - DNS_HEADER_SIZE >= plain &&
        std::memcmp(query + DNS_HEADER_SIZE, reply + DNS_HEADER_SIZE,
                    static_cast<std::size_t>(plain)) == 0)
        return 1;
    wire_question q;
    for (int i = 0; i < count; ++i) {
        if (!wire_take_name_wire(r, q.name, sizeof q.name) || !take_tail(r, q.tail)) return -1;
        // A reply question section that cannot be read does not refuse the reply; the end
        // of what arrived bounds it, never the bytes of an earlier reply behind.
        if (wire_question_listed(q, reply_questions, count, exact_case) == 0) return 0;
    }
    return 1;
}

} // namespace dnsstub
