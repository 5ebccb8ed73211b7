// The exchange's judgement of a received message, judge_datagram and
// judge_stream_message, with an earlier reply still in the answer buffer behind the new
// bytes, as after any lookup. The same message judged in a block that ends with it must
// get the same verdict (ASan sees any read past it), so nothing of the earlier reply
// counts. Verdicts keep to the rules a caller relies on.
#include "fuzz_support.h"

#include "query/query.h"
#include "wire/wire.h"

#include <cstring>

using namespace dnsstub;

namespace {

constexpr std::size_t HEADER_SIZE = 12;
constexpr std::size_t CONTROL_SIZE = 7;
constexpr int ANSWER_SIZE_MAX = 1024;
constexpr std::uint8_t MODE_TCP = 0x01;
constexpr std::uint8_t MODE_EXACT_CASE = 0x02;
constexpr std::uint8_t SERVFAIL = 2, NOTIMP = 4, REFUSED = 5; // the rejecting RCODEs

reply_verdict judge(bool tcp, fuzz::tail_buffer &query, const std::uint8_t *reply, int kept,
                    bool exact_case) {
    const int query_length = static_cast<int>(query.size());
    return tcp ? judge_stream_message(query.data(), query_length, reply, kept, exact_case)
               : judge_datagram(query.data(), query_length, reply, kept, exact_case);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

// Input: mode (bit 0: TCP, bit 1: the question's letter case must match), the query's length, the
// new message's length and the answer buffer's size (each 2 bytes, big-endian, taken modulo what is
// there), then the query, the new message, and the earlier reply that fills the buffer first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < CONTROL_SIZE) return 0;
    const bool tcp = (data[0] & MODE_TCP) != 0;
    const bool exact_case = (data[0] & MODE_EXACT_CASE) != 0;
    std::size_t rest = size - CONTROL_SIZE;
    const std::size_t query_size = wire_get16(data + 1) % (rest + 1);
    rest -= query_size;
    const std::size_t message_size = wire_get16(data + 3) % (rest + 1);
    const int answer_size =
        static_cast<int>(HEADER_SIZE) + wire_get16(data + 5) % (ANSWER_SIZE_MAX - HEADER_SIZE + 1);
    // The exchange only sends whole headers.
    if (query_size < HEADER_SIZE) return 0;
    const std::uint8_t *query_bytes = data + CONTROL_SIZE;
    const std::uint8_t *message = query_bytes + query_size;
    const std::uint8_t *earlier = message + message_size;
    const std::size_t earlier_size = rest - message_size;

    // A datagram longer than the buffer fails its receive and is never judged; a TCP
    // message longer than the buffer keeps its start.
    const bool longer = message_size > static_cast<std::size_t>(answer_size);
    if (!tcp && longer) return 0;
    const int kept = longer ? answer_size : static_cast<int>(message_size);

    fuzz::tail_buffer query(query_bytes, query_size);
    fuzz::tail_buffer buffer(nullptr, static_cast<std::size_t>(answer_size));
    std::memcpy(buffer.data(), earlier,
                earlier_size < buffer.size() ? earlier_size : buffer.size());
    if (kept > 0) std::memcpy(buffer.data(), message, static_cast<std::size_t>(kept));
    fuzz::tail_buffer exact(message, static_cast<std::size_t>(kept));

    const reply_verdict seen = judge(tcp, query, buffer.data(), kept, exact_case);
    const reply_verdict alone = judge(tcp, query, exact.data(), kept, exact_case);
    FUZZ_CHECK(seen == alone, "the earlier reply changed the verdict: %d, alone %d",
               static_cast<int>(seen), static_cast<int>(alone));
    // Matching the case exactly only ever refuses more.
    if (exact_case && seen == reply_verdict::accept) {
        FUZZ_CHECK(judge(tcp, query, exact.data(), kept, false) == reply_verdict::accept,
                   "accepted only with the case matched");
    }

    // Over UDP anything without the query's id is stale, however short; with it, or over
    // TCP, less than a header is undersized.
    const bool carries_id = kept >= 2 && wire_get16(exact.data()) == wire_get16(query.data());
    if (kept < static_cast<int>(HEADER_SIZE)) {
        const reply_verdict want =
            !tcp && !carries_id ? reply_verdict::stale_id : reply_verdict::undersized;
        FUZZ_CHECK(seen == want, "%d bytes gave %d", kept, static_cast<int>(seen));
        return 0;
    }
    const bool same_id = wire_get16(exact.data()) == wire_get16(query.data());
    FUZZ_CHECK(same_id || seen == reply_verdict::stale_id, "another id gave %d",
               static_cast<int>(seen));
    if (tcp) {
        FUZZ_CHECK(seen == reply_verdict::accept || seen == reply_verdict::stale_id ||
                       seen == reply_verdict::wrong_question,
                   "TCP gave %d", static_cast<int>(seen));
    } else if (seen == reply_verdict::accept) {
        const int rcode = exact.data()[3] & RCODE_MASK;
        FUZZ_CHECK(rcode != SERVFAIL && rcode != NOTIMP && rcode != REFUSED,
                   "RCODE %d accepted over UDP", rcode);
        FUZZ_CHECK((exact.data()[2] & FLAG_TC) == 0, "TC accepted over UDP");
    }
    // A TCP error reply may come without the question.
    const int reply_count = wire_get16(exact.data() + QDCOUNT_OFFSET);
    if (seen == reply_verdict::accept && !(tcp && reply_count == 0)) {
        FUZZ_CHECK(reply_count == wire_get16(query.data() + QDCOUNT_OFFSET),
                   "accepted with another question count");
    }
    return 0;
}
