// What one host lookup did, kept as data in its thread's record: the public report
// (dnsstub_report.h) itself, written by small recorders that the layers of a lookup call
// where things happen. Each fact is written once, where the code deciding it is chosen.
#pragma once

#include "dnsstub_report.h"

#include <cstdint>

namespace dnsstub {

using lookup_report = dnsstub_report;
using report_attempt = dnsstub_report_attempt;
using report_search = dnsstub_report_search;

constexpr int REPORT_ATTEMPTS_MAX = DNSSTUB_REPORT_ATTEMPTS;
constexpr int REPORT_SEARCHES_MAX = DNSSTUB_REPORT_SEARCHES;

// The calling thread's report of its last lookup (gethostbyname_nt), or of the calls
// made on it since (the inner calls used alone, as the tests do).
const lookup_report &this_thread_report();

// ---- Recording, by the layers of a lookup -----------------------------------------------
// Only the counts and the lookup's own fields are cleared at the start; each search and
// attempt row is written whole when it begins, and the copy-out zeroes the rows past the
// counts, so a lookup pays for the rows it uses.
void report_start(lookup_report &r, int server_count);
// The lookup's end: its code, and its cause from its last search where one ran.
void report_end(lookup_report &r, int code);
// The search being made; calls outside any search (the inner calls used alone) open one.
report_search &report_current_search(lookup_report &r);
void report_search_begin(lookup_report &r, int query_type);
// The cause of the code just chosen, for the search being made and for the lookup.
void report_cause(lookup_report &r, dnsstub_cause cause);
// The answer parser's verdict: the first point of the walk that gave no entry.
void report_answer_cause(lookup_report &r, dnsstub_cause cause);
void report_attempt_begin(lookup_report &r, const std::uint8_t address[4], std::uint16_t port,
                          bool tcp);
// The attempt being made, or null when it is past the kept ones.
report_attempt *report_current_attempt(lookup_report &r);
// How the attempt being made ended, with the RCODE of a reply it rejected (or -1).
void report_attempt_end(lookup_report &r, dnsstub_outcome outcome, int code, int size, int rcode);
enum class read_past : std::uint8_t { none, stale, other_sender, other_question };
void report_read_past(lookup_report &r, read_past what);
// An exchange that took no reply: its code, whether it heard from a server, and the cause,
// judged from how its attempts ended.
void report_exchange_end(lookup_report &r, bool heard, int code);
void report_reply(lookup_report &r, const std::uint8_t *header, int announced_length, bool cut);
void report_hosts(lookup_report &r, bool found, bool unreadable);
void report_source(lookup_report &r, dnsstub_source source);
void report_address_found(lookup_report &r);
// The entry's final count: fewer than found, and not for the slot limit, is the text area.
void report_addresses_kept(lookup_report &r, int count);
void report_dropped(lookup_report &r, int dropped_by);

// Copies the report as dnsstub_lookup_report does.
std::size_t report_copy(const lookup_report &r, void *out, std::size_t size);

} // namespace dnsstub
