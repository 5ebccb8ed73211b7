// The query and search drivers: one name queried once, reply codes turned into the
// Winsock host-lookup codes.
#include "query/query.h"

#include "frame/frame.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

constexpr int OPCODE_QUERY = 0;
constexpr int SYSTEM_FAILURE_PRIORITY = 3;
constexpr int NAME_LENGTH_MAX = DNSSTUB_NAME_LENGTH_MAX;
constexpr int NAME_COPY_SIZE = NAME_LENGTH_MAX + 1;

const char *shown(const char *text) { return text ? text : "(null)"; }

// What a reply with an error RCODE, or without answers, gives the caller, and why.
struct reply_failure {
    int code;
    dnsstub_cause cause;
};

reply_failure reply_code(int rcode) {
    switch (rcode) {
    case RCODE_NOERROR:
        return {WSANO_DATA, DNSSTUB_CAUSE_NO_DATA};
    case RCODE_SERVFAIL:
        return {WSATRY_AGAIN, DNSSTUB_CAUSE_SERVER_FAILURE};
    case RCODE_NXDOMAIN:
        return {WSAHOST_NOT_FOUND, DNSSTUB_CAUSE_NXDOMAIN};
    default:
        return {WSANO_RECOVERY, DNSSTUB_CAUSE_ERROR_RCODE};
    }
}

// Fails with a host-lookup code and its cause.
int refuse(lookup_context &cx, int code, dnsstub_cause cause) {
    report_cause(cx.report, cause);
    os_set_error_wsa(code);
    return -1;
}

// A query that cannot be built: no exchange runs, so none of an earlier one's outcome
// stays.
int unsendable(lookup_context &cx, int code, dnsstub_cause cause) {
    report_no_exchange(report_current_search(cx.report));
    return refuse(cx, code, cause);
}

// No random bytes for the query: not the name's fault, and the same name may go out once
// the source is back.
int refuse_without_random(lookup_context &cx) {
    log_message(SYSTEM_FAILURE_PRIORITY, "res_query: no random source for the query: %m");
    return unsendable(cx, WSATRY_AGAIN, DNSSTUB_CAUSE_NO_RANDOM_SOURCE);
}

// The length of text up to limit + 1: enough to tell a name over the limit.
int bounded_length(const char *text, int limit) {
    // With limit 1024 a 5000-character name gives 1025, and text[1025] is never read.
    int n = 0;
    while (n <= limit && text[n] != '\0')
        ++n;
    return n;
}

bool has_dot(const char *name) { return std::strchr(name, '.') != nullptr; }

} // namespace

int res_query(lookup_context &cx, const char *name, int qclass, int qtype, std::uint8_t *answer,
              int answer_size) {
    if (trace_on(cx)) trace_print(cx, ";; res_query(%s, %d, %d)\n", shown(name), qclass, qtype);
    std::uint8_t query[QUERY_BUFFER_SIZE];
    int length = res_mkquery(cx.config.options, cx.random, OPCODE_QUERY, name, qclass, qtype, query,
                             sizeof query);
    if (length <= 0) {
        trace_print(cx, ";; res_query: mkquery failed\n");
        if (cx.random.source_failed) return refuse_without_random(cx);
        unsendable(cx, WSANO_RECOVERY, DNSSTUB_CAUSE_BAD_NAME);
        return length;
    }
    // In random letter case a forger must guess each letter's case as well as the id;
    // the reply's question is put back in the caller's case for the entry.
    std::uint8_t asked[NAME_WIRE_MAX];
    const int asked_size = length - DNS_HEADER_SIZE - QUESTION_TAIL_SIZE;
    const bool random_case = (cx.config.options & RESOPT_RANDOMCASE) != 0;
    if (random_case) {
        std::memcpy(asked, query + DNS_HEADER_SIZE, static_cast<std::size_t>(asked_size));
        if (!randomise_name_case(cx.random, query + DNS_HEADER_SIZE, asked_size)) {
            trace_print(cx, ";; res_query: mkquery failed\n");
            return refuse_without_random(cx);
        }
    }
    int reply_length = res_send(cx, query, length, answer, answer_size);
    if (random_case && reply_length > 0)
        restore_name_case(answer, reply_length < answer_size ? reply_length : answer_size, asked,
                          asked_size);
    if (reply_length < 0) {
        trace_print(cx, ";; res_query: send error\n");
        os_set_error_wsa(WSATRY_AGAIN);
        return reply_length;
    }
    int rcode = header_rcode(answer);
    int ancount = wire_get16(answer + ANCOUNT_OFFSET);
    if (rcode != RCODE_NOERROR || ancount == 0) {
        trace_print(cx, ";; rcode = %d, ancount=%d\n", rcode, ancount);
        const reply_failure failed = reply_code(rcode);
        return refuse(cx, failed.code, failed.cause);
    }
    return reply_length;
}

int res_querydomain(lookup_context &cx, const char *name, int qclass, int qtype,
                    std::uint8_t *answer, int answer_size) {
    if (trace_on(cx))
        trace_print(cx, ";; res_querydomain(%s, <Nil>, %d, %d)\n", shown(name), qclass, qtype);
    if (name == nullptr) return refuse(cx, WSANO_RECOVERY, DNSSTUB_CAUSE_BAD_NAME);
    int length = bounded_length(name, NAME_LENGTH_MAX);
    if (length > NAME_LENGTH_MAX) return refuse(cx, WSANO_RECOVERY, DNSSTUB_CAUSE_NAME_TOO_LONG);
    if (length > 0 && name[length - 1] == '.') {
        char copy[NAME_COPY_SIZE];
        std::memcpy(copy, name, static_cast<std::size_t>(length - 1));
        copy[length - 1] = '\0';
        return res_query(cx, copy, qclass, qtype, answer, answer_size);
    }
    return res_query(cx, name, qclass, qtype, answer, answer_size);
}

int res_search(lookup_context &cx, host_alias_buffer &aliases, const char *name, int qclass,
               int qtype, std::uint8_t *answer, int answer_size) {
    if (name != nullptr && !has_dot(name)) {
        // The target goes out exactly as the file writes it.
        if (const char *target = host_alias_find(cx, aliases, name))
            return res_query(cx, target, qclass, qtype, answer, answer_size);
    }
    int result = res_querydomain(cx, name, qclass, qtype, answer, answer_size);
    return result > 0 ? result : -1;
}

} // namespace dnsstub
