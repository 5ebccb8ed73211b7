// The UDP reply check of the exchange, reply_questions_match, on an arbitrary query and
// reply. Each message ends its own heap block, so ASan sees a read past query_end or
// reply_end. Results stay in -1..1, a readable message matches itself, and differing
// question counts never match.
#include "fuzz_support.h"

#include "query/query.h"
#include "wire/wire.h"

using namespace dnsstub;

namespace {

constexpr std::size_t HEADER_SIZE = 12;
constexpr std::size_t QDCOUNT_AT = 4;

int match(fuzz::tail_buffer &a, fuzz::tail_buffer &b, bool exact_case = false) {
    int r = reply_questions_match(a.data(), a.end(), b.data(), b.end(), exact_case);
    FUZZ_CHECK(r >= -1 && r <= 1, "result %d", r);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes split the rest into the query and the reply.
    std::size_t rest = size - 2;
    std::size_t query_size = rest == 0 ? 0 : wire_get16(data) % (rest + 1);
    fuzz::tail_buffer query(data + 2, query_size);
    fuzz::tail_buffer reply(data + 2 + query_size, rest - query_size);

    int r = match(query, reply);
    if (query.size() < HEADER_SIZE || reply.size() < HEADER_SIZE) {
        FUZZ_CHECK(r == -1, "a message without a whole header gave %d", r);
        return 0;
    }
    if (wire_get16(query.data() + QDCOUNT_AT) != wire_get16(reply.data() + QDCOUNT_AT))
        FUZZ_CHECK(r == 0, "different question counts gave %d", r);

    int self = match(query, query);
    FUZZ_CHECK(self != 0, "a query does not match itself");
    FUZZ_CHECK(match(query, query, true) != 0, "a query does not match itself in its case");
    // Matching the letter case exactly only ever refuses more (it may refuse before the
    // query's later questions are read, where folding finds them unreadable).
    const int exact = match(query, reply, true);
    FUZZ_CHECK(exact != 1 || r == 1, "exact %d, folded %d", exact, r);
    // With one question each, a match is an equality (up to letter case) of the two
    // questions, so it must hold both ways once both messages read whole.
    if (r == 1 && self == 1 && wire_get16(query.data() + QDCOUNT_AT) == 1 &&
        match(reply, reply) == 1)
        FUZZ_CHECK(match(reply, query) == 1, "one question matches one way only");
    return 0;
}
