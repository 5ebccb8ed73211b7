// The lookup report of each thread: small writers that the layers of a lookup call as
// things happen, and the copy a host reads. A report that is full keeps counting what it
// cannot hold.
#include "frame/lookup_report.h"

#include "frame/frame.h"
#include "wire/rr_types.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace dnsstub {

namespace {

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

report_attempt *report_attempts_dropped(lookup_report &r) {
    ++r.attempts_dropped;
    return nullptr;
}

void report_cut_count(lookup_report &r, int count, bool reply_cut) {
    if (count < r.addresses_found && !(r.dropped_by & DNSSTUB_DROPPED_ENTRY_SLOTS))
        r.dropped_by |= DNSSTUB_DROPPED_ENTRY_TEXT;
    // Records past the cut of a TCP reply were never read.
    if (reply_cut && report_current_search(r).ancount > r.addresses_found)
        r.dropped_by |= DNSSTUB_DROPPED_REPLY_BUFFER;
}

void report_answer_cause(lookup_report &r, dnsstub_cause cause) {
    if (report_current_search(r).cause == DNSSTUB_CAUSE_NONE) report_cause(r, cause);
}

void report_read_past(report_attempt *a, read_past what) {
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
    if (code == WSANOTINITIALISED) {
        cause = DNSSTUB_CAUSE_NETWORK_SHUT_DOWN;
    } else if (code == WSAECONNREFUSED && !heard) {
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

void report_hosts(lookup_report &r, bool found, bool unreadable) {
    report_current_search(r).hosts_tried = 1;
    if (found) {
        report_source(r, DNSSTUB_SOURCE_HOSTS);
        report_current_search(r).cause = DNSSTUB_CAUSE_NONE;
    } else if (unreadable) {
        report_cause(r, DNSSTUB_CAUSE_HOSTS_UNREADABLE);
    }
}

namespace {

// The mnemonic is filled in as the report is copied out, so no lookup pays for it.
template <typename Row>
void name_type(Row &row) {
    const rr_descriptor *d = rr_find(row.query_type);
    std::snprintf(row.query_type_name, sizeof row.query_type_name, "%s",
                  d != nullptr ? d->mnemonic : "");
}

} // namespace

std::size_t report_copy(const lookup_report &r, void *out, std::size_t size) {
    if (out == nullptr || size < sizeof r.size) return 0;
    const std::size_t n = size < sizeof r ? size : sizeof r;
    // Rows past the counts hold what earlier lookups left there.
    lookup_report whole;
    std::memcpy(&whole, &r, REPORT_HEAD_SIZE);
    for (int i = 0; i < REPORT_SEARCHES_MAX; ++i) {
        whole.searches[i] = i < r.search_count ? r.searches[i] : report_search{};
        if (i < r.search_count) name_type(whole.searches[i]);
    }
    for (int i = 0; i < REPORT_ATTEMPTS_MAX; ++i) {
        whole.attempts[i] = i < r.attempt_count ? r.attempts[i] : report_attempt{};
        if (i < r.attempt_count) name_type(whole.attempts[i]);
    }
    whole.size = static_cast<unsigned>(n);
    std::memcpy(out, &whole, n);
    return n;
}

} // namespace dnsstub

extern "C" DNSSTUB_API std::size_t DNSSTUB_CALL dnsstub_lookup_report(dnsstub_report *report,
                                                                      std::size_t size) {
    return dnsstub::report_copy(dnsstub::this_thread_report(), report, size);
}
