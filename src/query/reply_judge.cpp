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

bool carries_query_id(const std::uint8_t *query, const std::uint8_t *reply, int received) {
    return received >= ID_OFFSET + 2 && same_id(query, reply);
}

bool same_endpoint(const server_address &a, const server_address &b) {
    return a.port[0] == b.port[0] && a.port[1] == b.port[1] && a.addr[0] == b.addr[0] &&
           a.addr[1] == b.addr[1] && a.addr[2] == b.addr[2] && a.addr[3] == b.addr[3];
}

bool error_names_query(const os_datagram_error &e, const server_address &server,
                       const std::uint8_t *query) {
    if (!e.shown) return true;
    return e.from_icmp && e.destination.family == OS_AF_INET &&
           same_endpoint(e.destination, server) &&
           carries_query_id(query, e.payload, e.payload_length);
}

reply_verdict judge_datagram(const std::uint8_t *query, int query_length, const std::uint8_t *reply,
                             int received, bool exact_case) {
    if (!carries_query_id(query, reply, received)) return reply_verdict::stale_id;
    if (received < DNS_HEADER_SIZE) return reply_verdict::undersized;
    {
        os_error_guard keep;
        if (reply_questions_match(query, query + query_length, reply, reply + received,
                                  exact_case) == 0)
            return reply_verdict::wrong_question;
    }
    const int rcode = header_rcode(reply);
    if (rcode == RCODE_SERVFAIL || rcode == RCODE_NOTIMP || rcode == RCODE_REFUSED)
        return reply_verdict::rejected;
    if (reply[FLAGS_OFFSET] & FLAG_TC) return reply_verdict::truncated;
    return reply_verdict::accept;
}

reply_verdict judge_stream_message(const std::uint8_t *query, int query_length,
                                   const std::uint8_t *reply, int kept, bool exact_case) {
    if (kept < DNS_HEADER_SIZE) return reply_verdict::undersized;
    if (!same_id(query, reply)) return reply_verdict::stale_id;
    // Servers send REFUSED, FORMERR or NOTIMP without the question: the error is the reply.
    if (wire_get16(reply + QDCOUNT_OFFSET) == 0) return reply_verdict::accept;
    os_error_guard keep;
    if (reply_questions_match(query, query + query_length, reply, reply + kept, exact_case) == 0)
        return reply_verdict::wrong_question;
    return reply_verdict::accept;
}

} // namespace dnsstub
