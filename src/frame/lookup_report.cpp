// The lookup report of each thread: small writers that the layers of a lookup call as
// things happen, and the copy a host reads. A report that is full keeps counting what it
// cannot hold.
#include "frame/lookup_report.h"

#include "frame/frame.h"
#include "wire/wire.h"

#include <cstddef>
#include <cstring>

namespace dnsstub {

namespace {

constexpr std::size_t HEAD_SIZE = offsetof(lookup_report, searches);

// What an attempt's end says of why the exchange took no reply: nothing for those that
// no server ended (a port-unreachable, a truncation that went on over TCP).
dnsstub_cause outcome_cause(dnsstub_outcome outcome) {
    switch (outcome) {
    case DNSSTUB_OUTCOME_REJECTED:
        return DNSSTUB_CAUSE_REJECTED;
    case DNSSTUB_OUTCOME_TIMED_OUT:
        return DNSSTUB_CAUSE_TIMEOUT;
    case DNSSTUB_OUTCOME_UNDERSIZED:
    case DNSSTUB_OUTCOME_OVERSIZED:
        return DNSSTUB_CAUSE_BAD_REPLY;
    case DNSSTUB_OUTCOME_SEND_FAILED:
    case DNSSTUB_OUTCOME_RECEIVE_FAILED:
        return DNSSTUB_CAUSE_NETWORK_ERROR;
    case DNSSTUB_OUTCOME_CONNECT_REFUSED:
    case DNSSTUB_OUTCOME_CONNECT_FAILED:
        return DNSSTUB_CAUSE_CONNECTION_FAILED;
    case DNSSTUB_OUTCOME_RESET:
    case DNSSTUB_OUTCOME_CLOSED:
    case DNSSTUB_OUTCOME_CUT:
        return DNSSTUB_CAUSE_CONNECTION_LOST;
    default:
        return DNSSTUB_CAUSE_NONE;
    }
}

} // namespace

const lookup_report &this_thread_report() { return this_thread().lookup.report; }

void report_start(lookup_report &r, int server_count) {
    std::memset(&r, 0, HEAD_SIZE);
    r.server_count = server_count < 0 ? 0 : server_count;
}

void report_end(lookup_report &r, int code) {
    r.code = code;
    if (code == 0)
        r.cause = DNSSTUB_CAUSE_NONE;
    else if (r.search_count > 0)
        r.cause = r.searches[r.search_count - 1].cause;
}

report_search &report_current_search(lookup_report &r) {
    if (r.search_count == 0) report_search_begin(r, 0);
    return r.searches[r.search_count - 1];
}

void report_search_begin(lookup_report &r, int query_type) {
    // A third search can only come from inner calls used alone: the last slot is reused.
    if (r.search_count == REPORT_SEARCHES_MAX) --r.search_count;
    report_search &s = r.searches[r.search_count++];
    s = report_search{};
    s.query_type = static_cast<std::uint16_t>(query_type);
    s.rcode = -1;
    // The entry comes from the last search: its addresses are the ones told.
    r.addresses_found = r.addresses_kept = r.dropped_by = 0;
}

void report_cause(lookup_report &r, dnsstub_cause cause) {
    if (r.search_count > 0) r.searches[r.search_count - 1].cause = cause;
    r.cause = cause;
}

void report_answer_cause(lookup_report &r, dnsstub_cause cause) {
    if (report_current_search(r).cause == DNSSTUB_CAUSE_NONE) report_cause(r, cause);
}

void report_attempt_begin(lookup_report &r, const std::uint8_t address[4], std::uint16_t port,
                          bool tcp) {
    const int type = report_current_search(r).query_type;
    if (r.attempt_count == REPORT_ATTEMPTS_MAX) {
        ++r.attempts_dropped;
        return;
    }
    report_attempt &a = r.attempts[r.attempt_count++];
    a = report_attempt{};
    std::memcpy(a.address, address, sizeof a.address);
    a.port = port;
    a.query_type = static_cast<std::uint16_t>(type);
    a.tcp = tcp ? 1 : 0;
    a.rcode = -1;
}

report_attempt *report_current_attempt(lookup_report &r) {
    if (r.attempts_dropped > 0 || r.attempt_count == 0) return nullptr;
    return &r.attempts[r.attempt_count - 1];
}

void report_attempt_end(lookup_report &r, dnsstub_outcome outcome, int code, int size, int rcode) {
    if (report_attempt *a = report_current_attempt(r)) {
        a->outcome = static_cast<std::uint8_t>(outcome);
        a->code = code;
        a->size = size;
        a->rcode = static_cast<short>(rcode);
    }
}

void report_read_past(lookup_report &r, read_past what) {
    report_attempt *a = report_current_attempt(r);
    if (a == nullptr) return;
    std::uint16_t &counter = what == read_past::stale          ? a->stale
                             : what == read_past::other_sender ? a->other_sender
                                                               : a->other_question;
    if (counter != 0xFFFF) ++counter;
}

void report_exchange_end(lookup_report &r, bool heard, int code) {
    report_search &s = report_current_search(r);
    s.heard = heard ? 1 : 0;
    s.exchange_code = code;
    dnsstub_cause cause = DNSSTUB_CAUSE_NO_REPLY;
    if (code == WSAECONNREFUSED && !heard) {
        cause = r.server_count == 0 ? DNSSTUB_CAUSE_NO_SERVERS : DNSSTUB_CAUSE_UNREACHABLE;
    } else {
        // A time-out says most: a server may be there. Otherwise the last attempt a
        // server itself ended tells why.
        for (int i = r.attempt_count - 1; i >= 0; --i) {
            const report_attempt &a = r.attempts[i];
            if (a.query_type != s.query_type) continue;
            const dnsstub_cause c = outcome_cause(static_cast<dnsstub_outcome>(a.outcome));
            if (c == DNSSTUB_CAUSE_TIMEOUT) {
                cause = c;
                break;
            }
            if (c != DNSSTUB_CAUSE_NONE && cause == DNSSTUB_CAUSE_NO_REPLY) cause = c;
        }
    }
    report_cause(r, cause);
}

void report_reply(lookup_report &r, const std::uint8_t *header, int announced_length, bool cut) {
    const int rcode = header_rcode(header);
    if (report_attempt *a = report_current_attempt(r)) {
        a->outcome = DNSSTUB_OUTCOME_ANSWERED;
        a->rcode = static_cast<short>(rcode);
    }
    report_search &s = report_current_search(r);
    s.heard = 1;
    s.rcode = static_cast<short>(rcode);
    s.authoritative = (header[FLAGS_OFFSET] & FLAG_AA) != 0;
    s.ancount = static_cast<std::uint16_t>(wire_get16(header + ANCOUNT_OFFSET));
    s.reply_cut = cut ? 1 : 0;
    s.reply_length = announced_length;
}

void report_hosts(lookup_report &r, bool found, bool unreadable) {
    report_current_search(r).hosts_tried = 1;
    if (found)
        report_source(r, DNSSTUB_SOURCE_HOSTS);
    else if (unreadable)
        report_cause(r, DNSSTUB_CAUSE_HOSTS_UNREADABLE);
}

void report_source(lookup_report &r, dnsstub_source source) {
    r.source = source;
    if (r.search_count > 0) r.searches[r.search_count - 1].cause = DNSSTUB_CAUSE_NONE;
    r.cause = DNSSTUB_CAUSE_NONE;
}

void report_address_found(lookup_report &r) { ++r.addresses_found; }

void report_addresses_kept(lookup_report &r, int count) {
    if (count < r.addresses_found && !(r.dropped_by & DNSSTUB_DROPPED_ENTRY_SLOTS))
        r.dropped_by |= DNSSTUB_DROPPED_ENTRY_TEXT;
    r.addresses_kept = count;
    // Records past the cut of a TCP reply were never read.
    const report_search &s = report_current_search(r);
    if (s.reply_cut && s.ancount > r.addresses_found) r.dropped_by |= DNSSTUB_DROPPED_REPLY_BUFFER;
}

void report_dropped(lookup_report &r, int dropped_by) { r.dropped_by |= dropped_by; }

std::size_t report_copy(const lookup_report &r, void *out, std::size_t size) {
    if (out == nullptr || size < sizeof r.size) return 0;
    const std::size_t n = size < sizeof r ? size : sizeof r;
    // Rows past the counts hold what earlier lookups left there.
    lookup_report whole;
    std::memcpy(&whole, &r, HEAD_SIZE);
    for (int i = 0; i < REPORT_SEARCHES_MAX; ++i)
        whole.searches[i] = i < r.search_count ? r.searches[i] : report_search{};
    for (int i = 0; i < REPORT_ATTEMPTS_MAX; ++i)
        whole.attempts[i] = i < r.attempt_count ? r.attempts[i] : report_attempt{};
    whole.size = static_cast<unsigned>(n);
    std::memcpy(out, &whole, n);
    return n;
}

} // namespace dnsstub

extern "C" DNSSTUB_API std::size_t DNSSTUB_CALL dnsstub_lookup_report(dnsstub_report *report,
                                                                      std::size_t size) {
    return dnsstub::report_copy(dnsstub::this_thread_report(), report, size);
}
