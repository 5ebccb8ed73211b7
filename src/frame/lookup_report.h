// What one host lookup did, kept as data in its thread's record: every attempt at a
// server and how it ended, the reply taken, the addresses found and kept, where the
// entry came from and why the answer could not become one. Internal: the command reads
// it; hosts see only the exports.
#pragma once

#include <cstdint>

namespace dnsstub {

constexpr int REPORT_ATTEMPTS_MAX = 24;
constexpr int REPORT_SEARCHES_MAX = 2; // with inet6, AAAA and then A

enum class attempt_outcome : std::uint8_t {
    pending,           // still running, or the call gave up during it
    answered,          // its reply was taken
    rejected,          // RCODE 2, 4 or 5 over UDP: `rcode`
    truncated,         // TC set: the server is asked again over TCP
    timed_out,         // the wait ran out (UDP, or a TCP read)
    nothing_listening, // a port-unreachable came back
    undersized,        // a message under 12 bytes: `size`
    empty,             // a datagram of no bytes
    oversized,         // a datagram larger than the buffer
    send_failed,       // `code`
    receive_failed,    // `code`
    connect_refused,   // TCP
    connect_failed,    // TCP, `code` (10060 for a connect that ran out of time)
    reset,             // TCP: the connection was reset
    closed,            // TCP: the server closed the connection before a reply
    cut,               // TCP: the connection ended inside a message, `code`
    network_shut_down, // the host stopped Winsock (WSACleanup) under the call: `code`
};

struct report_attempt {
    std::uint8_t address[4];
    std::uint16_t port; // host order
    std::uint16_t query_type;
    bool tcp;
    attempt_outcome outcome;
    std::uint8_t rcode;
    // Messages read past during the attempt.
    std::uint16_t stale;          // another query's id
    std::uint16_t other_sender;   // from another address or port
    std::uint16_t other_question; // the query's id, not its question
    int size;
    int code;
};

// Why a question was never sent, or an exchange never started.
enum class query_refusal : std::uint8_t {
    none,
    name_too_long, // over 1024 characters
    bad_name,      // not encodable in a query
    no_socket,
};

// Why an accepted reply gave no entry: the first such point of the walk.
enum class answer_problem : std::uint8_t {
    none,
    bad_question, // not one readable question with a host name
    no_answers,
    long_name,  // a name of 63 characters or more
    bad_name,   // an owner or CNAME target that is no host name
    malformed,  // a record runs past the end of a whole reply
    no_address, // no record of the type for the name asked
    no_room,    // the text area had no room for the addresses
};

enum class entry_source : std::uint8_t { none, dns, hosts, numeric };

struct report_search {
    std::uint16_t query_type;
    query_refusal refusal;
    bool sent;     // res_send ran
    bool accepted; // a reply was taken
    bool heard;    // something came from a server
    bool hosts_tried;
    bool hosts_unreadable;
    std::uint8_t rcode;
    bool authoritative;
    std::uint16_t ancount;
    bool reply_cut;    // a TCP reply longer than the buffer, kept in part
    int reply_length;  // as announced
    int exchange_code; // the exchange's last-error code when it took no reply
    answer_problem problem;
};

struct lookup_report {
    report_search searches[REPORT_SEARCHES_MAX];
    int search_count;
    report_attempt attempts[REPORT_ATTEMPTS_MAX];
    int attempt_count;
    int attempts_dropped; // attempts past REPORT_ATTEMPTS_MAX, not kept
    int server_count;     // servers configured when the lookup started
    bool through_alias;   // the name was replaced through HOSTALIASES
    entry_source source;
    int addresses_found; // address records of the name and type read in the reply
    int addresses_kept;
    bool limit_cut;  // the entry's 34 slots were full
    bool buffer_cut; // the text area or the reply buffer ended first
};

// The calling thread's report of its last lookup (gethostbyname_nt), or of the calls
// made on it since (the inner calls used alone, as the tests do).
const lookup_report &this_thread_report();

// ---- Recording, by the layers of a lookup -----------------------------------------------
void report_start(lookup_report &r, int server_count);
void report_search_begin(lookup_report &r, int query_type);
void report_refusal(lookup_report &r, query_refusal why);
void report_sent(lookup_report &r);
void report_attempt_begin(lookup_report &r, const std::uint8_t address[4], std::uint16_t port,
                          bool tcp);
void report_attempt_end(lookup_report &r, attempt_outcome outcome, int code = 0, int size = 0);
void report_rejected(lookup_report &r, int rcode);
enum class read_past : std::uint8_t { stale, other_sender, other_question };
void report_read_past(lookup_report &r, read_past what);
void report_reply(lookup_report &r, const std::uint8_t *header, int announced_length, bool cut);
void report_exchange_end(lookup_report &r, bool heard, int code);
void report_hosts(lookup_report &r, bool found, bool unreadable);
void report_alias(lookup_report &r);
void report_source(lookup_report &r, entry_source source);
void report_answer_problem(lookup_report &r, answer_problem problem);
void report_address_found(lookup_report &r);
// The entry's final count: fewer than found, and not for the limit, is a buffer cut.
void report_addresses_kept(lookup_report &r, int count);
void report_limit_cut(lookup_report &r);
void report_buffer_cut(lookup_report &r);

} // namespace dnsstub
