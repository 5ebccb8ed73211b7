// What one host lookup did, kept as data in its thread's record: the public report
// (dnsstub_report.h) itself, written by small recorders that the layers of a lookup call
// where things happen. Each fact is written once, where the code deciding it is chosen.
#pragma once

#include "dnsstub_report.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dnsstub {

using lookup_report = dnsstub_report;
using report_attempt = dnsstub_report_attempt;
using report_search = dnsstub_report_search;

constexpr int REPORT_ATTEMPTS_MAX = DNSSTUB_REPORT_ATTEMPTS;
constexpr int REPORT_SEARCHES_MAX = DNSSTUB_REPORT_SEARCHES;
// Built hosts rely on the rows' layout: it only ever grows at the struct's end.
static_assert(sizeof(report_attempt) == 36 && sizeof(report_search) == 40);
static_assert(offsetof(lookup_report, searches) == 48);

// The calling thread's report of its last lookup (gethostbyname_nt), or of the calls
// made on it since (the inner calls used alone, as the tests do).
const lookup_report &this_thread_report();

// ---- Recording, by the layers of a lookup -----------------------------------------------
// Only the counts and the lookup's own fields are cleared at the start; each search and
// attempt row is written whole when it begins, and the copy-out zeroes the rows past the
// counts, so a lookup pays for the rows it uses. What every lookup records is inline
// here: a few stores each, no calls.

constexpr std::size_t REPORT_HEAD_SIZE = offsetof(lookup_report, searches);

// A new lookup, with the number of servers configured (0 or more).
inline void report_start(lookup_report &r, int server_count) {
    std::memset(&r, 0, REPORT_HEAD_SIZE);
    r.server_count = server_count;
}

inline report_search &report_search_begin(lookup_report &r, int query_type) {
    // A third search can only come from inner calls used alone: the last slot is reused.
    if (r.search_count == REPORT_SEARCHES_MAX) --r.search_count;
    report_search &s = r.searches[r.search_count++];
    s = report_search{};
    s.query_type = static_cast<std::uint16_t>(query_type);
    s.rcode = -1;
    // The entry comes from the last search: its addresses are the ones told.
    r.addresses_found = r.addresses_kept = r.dropped_by = 0;
    return s;
}

// The search being made; calls outside any search (the inner calls used alone) open one.
inline report_search &report_current_search(lookup_report &r) {
    if (r.search_count == 0) return report_search_begin(r, 0);
    return r.searches[r.search_count - 1];
}

// The cause of the code just chosen, for the search being made and for the lookup.
inline void report_cause(lookup_report &r, dnsstub_cause cause) {
    if (r.search_count > 0) r.searches[r.search_count - 1].cause = cause;
    r.cause = cause;
}

// Where the entry came from: the lookup found one. A search that found it has no cause
// either, whatever its walk met.
inline void report_source(lookup_report &r, dnsstub_source source) {
    r.source = source;
    r.cause = DNSSTUB_CAUSE_NONE;
}

// The end of a lookup that failed: its code, and its cause from its last search where
// one ran.
inline void report_end(lookup_report &r, int code) {
    r.code = code;
    if (r.search_count > 0) r.cause = r.searches[r.search_count - 1].cause;
}

report_attempt *report_attempts_dropped(lookup_report &r);

// The row of an attempt at a server in the search `s`, or null past the kept ones (they
// are counted). The exchange writes how the attempt ends through it.
inline report_attempt *report_attempt_begin(lookup_report &r, const report_search &s,
                                            const std::uint8_t address[4], std::uint16_t port,
                                            bool tcp) {
    if (r.attempt_count == REPORT_ATTEMPTS_MAX) return report_attempts_dropped(r);
    report_attempt &a = r.attempts[r.attempt_count++];
    a = report_attempt{};
    std::memcpy(a.address, address, sizeof a.address);
    a.port = port;
    a.query_type = s.query_type;
    a.tcp = tcp ? 1 : 0;
    a.rcode = -1;
    return &a;
}

// How an attempt ended, with the RCODE of a reply it rejected (or -1).
inline void report_attempt_end(report_attempt *a, dnsstub_outcome outcome, int code, int size,
                               int rcode) {
    if (a == nullptr) return;
    a->outcome = static_cast<std::uint8_t>(outcome);
    a->code = code;
    a->size = static_cast<std::uint16_t>(size);
    a->rcode = static_cast<short>(rcode);
}

enum class read_past : std::uint8_t { none, stale, other_sender, other_question };
void report_read_past(report_attempt *a, read_past what);

// The reply taken: the attempt answered, and its search keeps the reply's facts.
inline void report_reply(report_attempt *a, report_search &s, int rcode, bool authoritative,
                         int ancount, int announced_length, bool cut) {
    if (a != nullptr) {
        a->outcome = DNSSTUB_OUTCOME_ANSWERED;
        a->rcode = static_cast<short>(rcode);
    }
    s.heard = 1;
    s.exchange_code = 0;
    s.rcode = static_cast<short>(rcode);
    s.authoritative = authoritative ? 1 : 0;
    s.ancount = static_cast<std::uint16_t>(ancount);
    s.reply_cut = cut ? 1 : 0;
    s.reply_length = announced_length;
}

// No exchange ran for the search: nothing of an earlier one's outcome stays.
inline void report_no_exchange(report_search &s) {
    s.exchange_code = 0;
    s.heard = 0;
}

inline void report_address_found(lookup_report &r) { ++r.addresses_found; }

void report_cut_count(lookup_report &r, int count, bool reply_cut);

// The entry's final count, of a reply that was or was not cut to the buffer: fewer than
// found, or a cut reply, is told by which limit.
inline void report_addresses_kept(lookup_report &r, int count, bool reply_cut) {
    r.addresses_kept = count;
    if (count < r.addresses_found || reply_cut) report_cut_count(r, count, reply_cut);
}

inline void report_dropped(lookup_report &r, int dropped_by) { r.dropped_by |= dropped_by; }

// ---- Recording, off the usual road ------------------------------------------------------
// The answer parser's verdict: the first point of the walk that gave no entry.
void report_answer_cause(lookup_report &r, dnsstub_cause cause);
// An exchange that took no reply: its code, whether it heard from a server, and the cause,
// judged from how its attempts ended.
void report_exchange_end(lookup_report &r, bool heard, int code);
void report_hosts(lookup_report &r, bool found, bool unreadable);

// Copies the report as dnsstub_lookup_report does.
std::size_t report_copy(const lookup_report &r, void *out, std::size_t size);

} // namespace dnsstub
