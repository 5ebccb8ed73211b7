// Judging one received message against the query: what the exchange takes, reads past
// or refuses. Only the bytes that arrived are looked at; the rest of the receive buffer
// may still hold an earlier reply.
#include "query/query.h"

#include "platform/platform.h"
#include "wire/wire.h"

namespace dnsstub {

namespace {

bool same_id(const std::uint8_t *query, const std::uint8_t *reply) {
    return wire_get16(reply + ID_OFFSET) == wire_get16(query + ID_OFFSET);
}

} // namespace

reply_verdict judge_datagram(const std::uint8_t *query, int query_length, const std::uint8_t *reply,
                             int received) {
    if (received < DNS_HEADER_SIZE) return reply_verdict::undersized;
    if (!same_id(query, reply)) return reply_verdict::stale_id;
    {
        os_error_guard keep;
        if (reply_questions_match(query, query + query_length, reply, reply + received) == 0)
            return reply_verdict::wrong_question;
    }
    const int rcode = header_rcode(reply);
    if (rcode == RCODE_SERVFAIL || rcode == RCODE_NOTIMP || rcode == RCODE_REFUSED)
        return reply_verdict::rejected;
    if (reply[FLAGS_OFFSET] & FLAG_TC) return reply_verdict::truncated;
    return reply_verdict::accept;
}

reply_verdict judge_stream_message(const std::uint8_t *query, int query_length,
                                   const std::uint8_t *reply, int kept) {
    if (kept < DNS_HEADER_SIZE) return reply_verdict::undersized;
    if (!same_id(query, reply)) return reply_verdict::stale_id;
    // Servers send REFUSED, FORMERR or NOTIMP without the question: the error is the reply.
    if (wire_get16(reply + QDCOUNT_OFFSET) == 0) return reply_verdict::accept;
    os_error_guard keep;
    if (reply_questions_match(query, query + query_length, reply, reply + kept) == 0)
        return reply_verdict::wrong_question;
    return reply_verdict::accept;
}

} // namespace dnsstub
