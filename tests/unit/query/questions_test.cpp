#include "query/query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace dnsstub;

namespace {

using message = std::vector<std::uint8_t>;

// A header with this QDCOUNT (all else zero), then the given question bytes.
message with_questions(int qdcount, const message &questions) {
    // The count is independent of the bytes that follow, so a row can announce questions that are
    // not there. Id and flags are the same on both sides and play no part. BAD_POINTER relies on
    // the 0x81 at offset 2: its top bits, 10, are neither a label length nor a pointer. With 0x01
    // there, a name could be read.
    message m = {0x12, 0x34, 0x81, 0x80, 0x00, static_cast<std::uint8_t>(qdcount),
                 0,    0,    0,    0,    0,    0};
    m.insert(m.end(), questions.begin(), questions.end());
    return m;
}

// clang-format off
// "www.example.com" type A class IN.
const message WWW_A_IN = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                          0, 1, 0, 1};
// The same name in other case.
const message WWW_UPPER = {3, 'W', 'W', 'W', 7, 'E', 'x', 'A', 'm', 'p', 'l', 'e', 3, 'C', 'O', 'M', 0,
                           0, 1, 0, 1};
const message WWW_AAAA = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                          0, 28, 0, 1};
const message WWW_CH = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                        0, 1, 0, 3};
const message OTHER = {3, 'f', 't', 'p', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                       0, 1, 0, 1};
// A pointer back into the header: no name can be read there.
const message BAD_POINTER = {0xC0, 0x02, 0, 1, 0, 1};
// The name, but type and class cut short.
const message CUT = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0};
// The name cut inside its second label.
const message CUT_IN_NAME = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a'};
// A pointer to offset 40, past the end of the message.
const message POINTER_PAST_END = {0xC0, 40, 0, 1, 0, 1};
// A question whose name points to the 6 bytes after it (offset 18), where a name follows.
const message POINTER_PAST_QUESTION = {0xC0, 18, 0, 1, 0, 1};
// clang-format on

message cat(const message &a, const message &b) {
    message m = a;
    m.insert(m.end(), b.begin(), b.end());
    return m;
}

// Both ends are one past the last byte, so a cut message ends exactly where its bytes do.
int match(const message &query, const message &reply) {
    return reply_questions_match(query.data(), query.data() + query.size(), reply.data(),
                                 reply.data() + reply.size());
}

TEST(ReplyQuestions, MatchTable) {
    struct row {
        message query;
        message reply;
        int expected;
        const char *note;
    };
    const row rows[] = {
        {with_questions(1, WWW_A_IN), with_questions(1, WWW_A_IN), 1, "the same question"},
        {with_questions(1, WWW_A_IN), with_questions(1, WWW_UPPER), 1, "names ignore ASCII case"},
        {with_questions(1, WWW_A_IN), with_questions(1, WWW_AAAA), 0, "another type"},
        {with_questions(1, WWW_A_IN), with_questions(1, WWW_CH), 0, "another class"},
        {with_questions(1, WWW_A_IN), with_questions(1, OTHER), 0, "another name"},
        {with_questions(1, WWW_A_IN), with_questions(0, {}), 0, "QDCOUNT 0 in the reply"},
        {with_questions(1, WWW_A_IN), with_questions(2, cat(OTHER, WWW_A_IN)), 0,
         "QDCOUNT differs even though the question is listed"},
        {with_questions(2, cat(WWW_A_IN, OTHER)), with_questions(2, cat(OTHER, WWW_A_IN)), 1,
         "questions found in another order"},
        {with_questions(0, {}), with_questions(0, {}), 1, "two messages without questions"},
        {with_questions(1, WWW_A_IN), with_questions(1, BAD_POINTER), 1,
         "an unreadable reply question does not refuse it"},
        // What did not arrive cannot be read, and is let through like anything unreadable.
        {with_questions(1, WWW_A_IN), with_questions(1, CUT), 1,
         "a reply question whose type and class did not arrive"},
        {with_questions(1, WWW_A_IN), with_questions(1, {}), 1,
         "a header announcing a question that did not arrive"},
        {with_questions(1, WWW_A_IN), with_questions(1, CUT_IN_NAME), 1,
         "a reply question cut inside its name"},
        {with_questions(1, WWW_A_IN), with_questions(1, POINTER_PAST_END), 1,
         "a reply name pointing past the end"},
        {with_questions(1, WWW_A_IN), with_questions(2, OTHER), 0,
         "a readable other question before an unreadable one"},
        // Equal bytes are not the same question when a pointer in them leads elsewhere.
        {with_questions(1, cat(POINTER_PAST_QUESTION, WWW_A_IN)),
         with_questions(1, cat(POINTER_PAST_QUESTION, OTHER)), 0,
         "the same pointer bytes naming another name"},
        {with_questions(1, cat(POINTER_PAST_QUESTION, WWW_A_IN)),
         with_questions(1, cat(POINTER_PAST_QUESTION, WWW_UPPER)), 1,
         "the same pointer bytes naming the name in other case"},
        {with_questions(1, BAD_POINTER), with_questions(1, WWW_A_IN), -1,
         "the query's question cannot be read"},
        {with_questions(1, CUT), with_questions(1, WWW_A_IN), -1,
         "the query's type and class cut short"},
        {message(11, 0), with_questions(0, {}), -1, "query shorter than a header"},
        {with_questions(0, {}), message(11, 0), -1, "reply shorter than a header"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(match(r.query, r.reply), r.expected);
    }
}

} // namespace
