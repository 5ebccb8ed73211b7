// The lookup report of each thread: small writers that the layers of a lookup call as
// things happen. A report that is full keeps counting what it cannot hold.
#include "frame/lookup_report.h"

#include "frame/frame.h"
#include "wire/wire.h"

#include <cstring>

namespace {

lookup_report &report() { return this_thread().report; }

// The search being made; calls outside any search (the inner calls used alone) open one.
report_search &current_search() {
    lookup_report &r = report();
    if (r.search_count == 0) report_search_begin(0);
    return r.searches[r.search_count - 1];
}

// The attempt being made, or null when none is kept.
report_attempt *current_attempt() {
    lookup_report &r = report();
    if (r.attempts_dropped > 0 || r.attempt_count == 0) return nullptr;
    return &r.attempts[r.attempt_count - 1];
}

template <typename T>
void count_up(T &counter) {
    if (counter < static_cast<T>(~T{})) ++counter;
}

} // namespace

const lookup_report &this_thread_report() { return report(); }

void report_start(int server_count) {
    lookup_report &r = report();
    std::memset(&r, 0, sizeof r);
    r.server_count = server_count < 0 ? 0 : server_count;
}

void report_search_begin(int query_type) {
    lookup_report &r = report();
    // A third search can only come from inner calls used alone: the last slot is reused.
    if (r.search_count == REPORT_SEARCHES_MAX) --r.search_count;
    report_search &s = r.searches[r.search_count++];
    std::memset(&s, 0, sizeof s);
    s.query_type = static_cast<std::uint16_t>(query_type);
    // The entry comes from the last search: its addresses are the ones told.
    r.addresses_found = r.addresses_kept = 0;
    r.limit_cut = r.buffer_cut = false;
}

void report_refusal(query_refusal why) { current_search().refusal = why; }

void report_sent() { current_search().sent = true; }

void report_attempt_begin(const std::uint8_t address[4], std::uint16_t port, bool tcp) {
    lookup_report &r = report();
    const int type = current_search().query_type;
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

void report_attempt_end(attempt_outcome outcome, int code, int size) {
    if (report_attempt *a = current_attempt()) {
        a->outcome = outcome;
        a->code = code;
        a->size = size;
    }
}

void report_rejected(int rcode) {
    report_attempt_end(attempt_outcome::rejected);
    if (report_attempt *a = current_attempt()) a->rcode = static_cast<std::uint8_t>(rcode);
}

void report_read_past(read_past what) {
    report_attempt *a = current_attempt();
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

void report_reply(const std::uint8_t *header, int announced_length, bool cut) {
    report_attempt_end(attempt_outcome::answered);
    report_search &s = current_search();
    s.accepted = true;
    s.heard = true;
    s.rcode = static_cast<std::uint8_t>(header_rcode(header));
    s.authoritative = (header[FLAGS_OFFSET] & FLAG_AA) != 0;
    s.ancount = static_cast<std::uint16_t>(wire_get16(header + ANCOUNT_OFFSET));
    s.reply_cut = cut;
    s.reply_length = announced_length;
}

void report_exchange_end(bool heard, int code) {
    report_search &s = current_search();
    s.heard = heard;
    s.exchange_code = code;
}

void report_hosts(bool found, bool unreadable) {
    report_search &s = current_search();
    s.hosts_tried = true;
    s.hosts_unreadable = unreadable;
    if (found) report_source(entry_source::hosts);
}

void report_alias() { report().through_alias = true; }

void report_source(entry_source source) { report().source = source; }

void report_answer_problem(answer_problem problem) {
    report_search &s = current_search();
    if (s.problem == answer_problem::none) s.problem = problem;
}

void report_address_found() { ++report().addresses_found; }

void report_addresses_kept(int count) {
    lookup_report &r = report();
    if (count < r.addresses_found && !r.limit_cut) r.buffer_cut = true;
    r.addresses_kept = count;
}

void report_limit_cut() { report().limit_cut = true; }

void report_buffer_cut() { report().buffer_cut = true; }
