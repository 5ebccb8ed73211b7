// The lookup report of each thread: small writers that the layers of a lookup call as
// things happen. A report that is full keeps counting what it cannot hold.
#include "frame/lookup_report.h"

#include "frame/frame.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {
namespace {

// The search being made; calls outside any search (the inner calls used alone) open one.
report_search &current_search(lookup_report &r) {
    if (r.search_count == 0) report_search_begin(r, 0);
    return r.searches[r.search_count - 1];
}

// The attempt being made, or null when none is kept.
report_attempt *current_attempt(lookup_report &r) {
    if (r.attempts_dropped > 0 || r.attempt_count == 0) return nullptr;
    return &r.attempts[r.attempt_count - 1];
}

template <typename T>
void count_up(T &counter) {
    if (counter < static_cast<T>(~T{})) ++counter;
}

} // namespace

void report_start(lookup_report &r, int server_count) {
    std::memset(&r, 0, sizeof r);
    r.server_count = server_count < 0 ? 0 : server_count;
}

void report_search_begin(lookup_report &r, int query_type) {
    // A third search can only come from inner calls used alone: the last slot is reused.
    if (r.search_count == REPORT_SEARCHES_MAX) --r.search_count;
    report_search &s = r.searches[r.search_count++];
    std::memset(&s, 0, sizeof s);
    s.query_type = static_cast<std::uint16_t>(query_type);
    // The entry comes from the last search: its addresses are the ones told.
    r.addresses_found = r.addresses_kept = 0;
    r.limit_cut = r.buffer_cut = false;
}

void report_refusal(lookup_report &r, query_refusal why) { current_search(r).refusal = why; }

void report_sent(lookup_report &r) { current_search(r).sent = true; }

void report_attempt_begin(lookup_report &r, const std::uint8_t address[4], std::uint16_t port,
                          bool tcp) {
    const int type = current_search(r).query_type;
    if (r.attempt_count == REPORT_ATTEMPTS_MAX) {
        count_up(r.attempts_dropped);
        return;
    }
    report_attempt &a = r.attempts[r.attempt_count++];
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.address, address, sizeof a.address);
    a.port = port;
    a.query_type = static_cast<std::uint16_t>(type);
    a.tcp = tcp;
}

void report_attempt_end(lookup_report &r, attempt_outcome outcome, int code, int size) {
    if (report_attempt *a = current_attempt(r)) {
        a->outcome = outcome;
        a->code = code;
        a->size = size;
    }
}

void report_rejected(lookup_report &r, int rcode) {
    report_attempt_end(r, attempt_outcome::rejected);
    if (report_attempt *a = current_attempt(r)) a->rcode = static_cast<std::uint8_t>(rcode);
}

void report_read_past(lookup_report &r, read_past what) {
    report_attempt *a = current_attempt(r);
    if (a == nullptr) return;
    switch (what) {
    case read_past::stale:
        count_up(a->stale);
        break;
    case read_past::other_sender:
        count_up(a->other_sender);
        break;
    case read_past::other_question:
        count_up(a->other_question);
        break;
    }
}

void report_reply(lookup_report &r, const std::uint8_t *header, int announced_length, bool cut) {
    report_attempt_end(r, attempt_outcome::answered);
    report_search &s = current_search(r);
    s.accepted = true;
    s.heard = true;
    s.rcode = static_cast<std::uint8_t>(header_rcode(header));
    s.authoritative = (header[FLAGS_OFFSET] & FLAG_AA) != 0;
    s.ancount = static_cast<std::uint16_t>(wire_get16(header + ANCOUNT_OFFSET));
    s.reply_cut = cut;
    s.reply_length = announced_length;
}

void report_exchange_end(lookup_report &r, bool heard, int code) {
    report_search &s = current_search(r);
    s.heard = heard;
    s.exchange_code = code;
}

void report_hosts(lookup_report &r, bool found, bool unreadable) {
    report_search &s = current_search(r);
    s.hosts_tried = true;
    s.hosts_unreadable = unreadable;
    if (found) report_source(r, entry_source::hosts);
}

void report_alias(lookup_report &r) { r.through_alias = true; }

void report_source(lookup_report &r, entry_source source) { r.source = source; }

void report_answer_problem(lookup_report &r, answer_problem problem) {
    report_search &s = current_search(r);
    if (s.problem == answer_problem::none) s.problem = problem;
}

void report_address_found(lookup_report &r) { ++r.addresses_found; }

void report_addresses_kept(lookup_report &r, int count) {
    if (count < r.addresses_found && !r.limit_cut) r.buffer_cut = true;
    r.addresses_kept = count;
}

void report_limit_cut(lookup_report &r) { r.limit_cut = true; }

void report_buffer_cut(lookup_report &r) { r.buffer_cut = true; }

} // namespace dnsstub
