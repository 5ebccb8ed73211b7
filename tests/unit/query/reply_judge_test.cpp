// What the exchange makes of one received message, with the answer buffer still holding
// the previous reply behind the new bytes, as it does in a lookup after a lookup.
#include "query/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace dnsstub;

namespace {

using message = std::vector<std::uint8_t>;

// clang-format off
// The query: id 0x1234, RD, one question www.example.com A IN.
const message QUERY = {
    0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0,           // header, QDCOUNT 1
    3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
    0x00, 0x01, 0x00, 0x01,                                          // A IN
};
// The reply to it: QR AA RD RA, the question, one A record.
const message REPLY = {
    0x12, 0x34, 0x85, 0x80, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0,      // header, 1 + 1
    3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
    0x00, 0x01, 0x00, 0x01,                                          // A IN
    0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0, 0, 0x01, 0x2C, 0, 4,      // owner, A IN, TTL, 4
    192, 0, 2, 1,
};
// clang-format on

// REPLY with one byte changed.
message with_byte(std::size_t at, std::uint8_t value) {
    message m = REPLY;
    m[at] = value;
    return m;
}

message first_bytes(std::size_t n) { return message(REPLY.begin(), REPLY.begin() + n); }

constexpr std::size_t FLAGS = 2, RCODE = 3, QDCOUNT_LOW = 5, ID_LOW = 1;
constexpr std::size_t FIRST_LABEL = 13;

// REPLY's header alone, with these flag bytes and QDCOUNT.
message header_only(std::uint8_t flags, std::uint8_t rcode, std::uint8_t qdcount = 1) {
    message m = first_bytes(12);
    m[FLAGS] = flags;
    m[RCODE] = rcode;
    m[QDCOUNT_LOW] = qdcount;
    return m;
}

// The message received over an earlier full reply in a 1024-byte buffer.
struct stored_buffer {
    explicit stored_buffer(const message &received) {
        std::copy(REPLY.begin(), REPLY.end(), bytes);
        std::copy(received.begin(), received.end(), bytes);
    }
    std::uint8_t bytes[QUERY_BUFFER_SIZE] = {};
};

struct row {
    message received;
    reply_verdict udp;
    reply_verdict tcp;
    const char *note;
};

TEST(ReplyJudge, WithThePreviousReplyBehind) {
    using v = reply_verdict;
    const row rows[] = {
        {REPLY, v::accept, v::accept, "the reply"},
        // Questions that did not arrive cannot be read, and an unreadable question does
        // not refuse a reply.
        {first_bytes(12), v::accept, v::accept, "a header announcing a question it lacks"},
        {header_only(0x87, 0x80), v::truncated, v::accept, "a header alone, TC set"},
        {header_only(0x85, 0x83), v::accept, v::accept, "a header alone, NXDOMAIN"},
        {first_bytes(20), v::accept, v::accept, "the question cut in its name"},
        {first_bytes(31), v::accept, v::accept, "type and class cut short"},
        {first_bytes(11), v::undersized, v::undersized, "less than a header, the id in it"},
        // Over UDP anyone can send these from the server's address: without the id they
        // are stale, whatever the buffer holds behind them.
        {first_bytes(0), v::stale_id, v::undersized, "nothing"},
        {first_bytes(1), v::stale_id, v::undersized, "half an id"},
        {message{0x12, 0x35, 0x85, 0x80, 0, 1, 0, 0, 0, 0, 0}, v::stale_id, v::undersized,
         "less than a header, another id"},
        {with_byte(ID_LOW, 0x35), v::stale_id, v::stale_id, "another id"},
        {with_byte(FIRST_LABEL, 'f'), v::wrong_question, v::wrong_question, "another name"},
        {with_byte(QDCOUNT_LOW, 0), v::wrong_question, v::accept,
         "no question: over TCP an error reply comes so"},
        {header_only(0x85, 0x85, 0), v::wrong_question, v::accept, "REFUSED without a question"},
        {with_byte(QDCOUNT_LOW, 2), v::wrong_question, v::wrong_question, "another QDCOUNT"},
        {with_byte(RCODE, 0x82), v::rejected, v::accept, "SERVFAIL"},
        {with_byte(RCODE, 0x84), v::rejected, v::accept, "NOTIMP"},
        {with_byte(RCODE, 0x85), v::rejected, v::accept, "REFUSED"},
        {with_byte(RCODE, 0x83), v::accept, v::accept, "NXDOMAIN is an answer"},
        {with_byte(FLAGS, 0x87), v::truncated, v::accept, "TC"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        stored_buffer buffer(r.received);
        const int n = static_cast<int>(r.received.size());
        EXPECT_EQ(judge_datagram(QUERY.data(), static_cast<int>(QUERY.size()), buffer.bytes, n),
                  r.udp);
        EXPECT_EQ(
            judge_stream_message(QUERY.data(), static_cast<int>(QUERY.size()), buffer.bytes, n),
            r.tcp);
    }
}

// A TCP message longer than its buffer keeps only its start: a question that runs into
// that cut cannot be read and is let through; one before it is judged.
TEST(ReplyJudge, CutStreamMessage) {
    stored_buffer buffer(REPLY);
    const int q = static_cast<int>(QUERY.size());
    EXPECT_EQ(judge_stream_message(QUERY.data(), q, buffer.bytes, 20), reply_verdict::accept);
    EXPECT_EQ(judge_stream_message(QUERY.data(), q, buffer.bytes, 40), reply_verdict::accept);
    stored_buffer other(with_byte(FIRST_LABEL, 'f'));
    EXPECT_EQ(judge_stream_message(QUERY.data(), q, other.bytes, 40), reply_verdict::wrong_question)
        << "a whole question before the cut is judged";
}

// Which errors queued on the socket end the attempt: only one about a datagram to the
// server asked that carries the query's id, or one the platform shows nothing of.
TEST(ReplyJudge, QueuedErrorsThatNameTheQuery) {
    const server_address server{OS_AF_INET, {0, 53}, {127, 0, 0, 2}, {}};
    struct error_row {
        os_datagram_error e;
        bool ends;
        const char *note;
    };
    const server_address other_port{OS_AF_INET, {0, 54}, {127, 0, 0, 2}, {}};
    const server_address other_host{OS_AF_INET, {0, 53}, {127, 0, 0, 3}, {}};
    const error_row rows[] = {
        {{true, true, WSAECONNRESET, server, 2, {0x12, 0x34}},
         true,
         "about this query to this server"},
        {{false, false, WSAECONNRESET, {}, 0, {}}, true, "the platform shows nothing (Win32)"},
        {{true, true, WSAECONNRESET, other_port, 2, {0x12, 0x34}}, false, "to another port"},
        {{true, true, WSAECONNRESET, other_host, 2, {0x12, 0x34}}, false, "to another address"},
        {{true, true, WSAECONNRESET, {}, 2, {0x12, 0x34}}, false, "no destination given"},
        {{true, true, WSAECONNRESET, server, 2, {0x12, 0x35}}, false, "another id"},
        {{true, true, WSAECONNRESET, server, 1, {0x12, 0x34}}, false, "one byte of the id quoted"},
        {{true, true, WSAECONNRESET, server, 0, {0x12, 0x34}}, false, "no payload quoted"},
        {{true, false, WSAECONNRESET, server, 2, {0x12, 0x34}},
         false,
         "a local error, not an ICMP message"},
    };
    for (const error_row &r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(error_names_query(r.e, server, QUERY.data()), r.ends);
    }
}

} // namespace
