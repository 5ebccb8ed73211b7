// The message exchange: passes over the servers, one UDP socket per attempt, TCP for the
// rest of the call once a reply comes back truncated. Every attempt ends within its
// time-out of its start, whatever the network sends.
#include "query/query.h"

#include "debug/debug.h"
#include "frame/frame.h"
#include "wire/wire.h"

#include <cstdio>

namespace dnsstub {

namespace {

constexpr int UDP_MESSAGE_MAX = 512;
constexpr int DRAIN_CHUNK = 512;
constexpr int STREAM_MESSAGE_MAX = 65535;
constexpr int LENGTH_PREFIX_SIZE = 2;
constexpr std::int64_t MS_PER_SECOND = 1000;

// Everything of one res_send call, the socket included: no call sees another's.
struct call_state {
    lookup_context &cx;
    const std::uint8_t *query;
    int query_length;
    std::uint8_t *answer;
    int answer_size;
    os_socket socket;      // the one socket in use, or OS_NO_SOCKET
    bool stream_connected; // socket is a TCP connection to a server
    bool use_stream;
    bool last_pass;
    std::uint32_t bad_servers;
    bool reached_server; // a wait ended by time-out or by a datagram: the final code
    bool heard_server;   // something came from a server itself: the fallback's question
    bool reset_retried;
    int stream_error;
    int result;
};

// go_on: the step succeeded and the attempt continues; same_server: the attempt starts
// over at the same slot by TCP after a truncated reply; reconnect: the one reconnection
// after a reset, still within the TCP attempt's time.
// stopped: the host shut the network down under the call; nothing more can be sent.
enum class outcome { go_on, next_server, same_server, reconnect, accepted, abort, stopped };

void exchange_close(call_state &call) {
    if (call.socket != OS_NO_SOCKET) os_close(call.socket);
    call.socket = OS_NO_SOCKET;
    call.stream_connected = false;
}

// Milliseconds from now until `deadline` (0 or below: none left).
std::int64_t time_left(std::int64_t deadline) { return deadline - os_monotonic_ms(); }

// ---- Trace ------------------------------------------------------------------------------

void dump_message(const char *heading, const std::uint8_t *msg, int len) {
    os_error_guard keep;
    std::fputs(heading, stdout);
    print_message(msg, len, stdout);
}

// A heading line and the message under it, while debug is on; len never passes the
// buffer.
inline void trace_dump(const lookup_context &cx, const char *heading, const std::uint8_t *msg,
                       int len, int size) {
    if (trace_on(cx)) dump_message(heading, msg, len < size ? len : size);
}

// The exchange's error lines, on standard error: a failed step and its code, and with the
// server it was asked of.
void trace_send_error(const lookup_context &cx, const char *what, int code) {
    if (trace_on(cx)) trace_print_to(cx, stderr, "res_send: %s: %s\n", what, os_error_text(code));
}

void trace_send_error_at(const lookup_context &cx, const char *what, int code,
                         const server_address &server) {
    if (!trace_on(cx)) return;
    trace_print_to(cx, stderr, "res_send: %s ([%s].%u): %s\n", what, os_ntoa(server.addr),
                   static_cast<unsigned>(wire_get16(server.port)), os_error_text(code));
}

// ---- Shared steps -----------------------------------------------------------------------

// The time-out of an attempt in pass p, in seconds: the base shifted by p (bits shifted
// out are lost), divided among the servers after the first pass, never below one second.
int attempt_timeout(const lookup_context &cx, int pass) {
    const resolver_record &rs = cx.config;
    std::uint32_t base = static_cast<std::uint32_t>(rs.retransmit_seconds);
    std::int32_t t = pass < 32 ? static_cast<std::int32_t>(base << pass) : 0;
    if (pass > 0) t /= rs.server_count;
    return t <= 0 ? 1 : t;
}

std::int64_t timeout_ms(const lookup_context &cx, int pass) {
    return attempt_timeout(cx, pass) * MS_PER_SECOND;
}

outcome accept_reply(call_state &call, int result) {
    trace_dump(call.cx, ";; got answer:\n", call.answer, result, call.answer_size);
    report_reply(call.cx.report, call.answer, result, result > call.answer_size);
    last_answer_authoritative.store((call.answer[FLAGS_OFFSET] & FLAG_AA) ? 1 : 0,
                                    std::memory_order_relaxed);
    exchange_close(call);
    call.result = result;
    return outcome::accepted;
}

void mark_bad(call_state &call, int n) { call.bad_servers |= 1u << n; }

// A query sent in random letter case wants its reply in that very case.
bool exact_case(const lookup_context &cx) { return (cx.config.options & RESOPT_RANDOMCASE) != 0; }

// ---- TCP --------------------------------------------------------------------------------

// One stream read, bounded by a readability wait until the deadline: a server that
// accepts and never sends, or sends slowly, must not hold the caller. A read that runs
// out of time fails like a failed read, with 10060.
int bounded_read(const call_state &call, void *buffer, int size, std::int64_t deadline) {
    for (;;) {
        const std::int64_t left = time_left(deadline);
        if (left <= 0) {
            os_set_error(WSAETIMEDOUT);
            return -1;
        }
        int ready = os_wait_readable(call.socket, left);
        if (ready > 0) return os_stream_read(call.socket, buffer, size);
        if (ready < 0 && os_get_error() != WSAEINTR) return -1;
    }
}

enum class stream_read { done, closed, failed };

// Reads exactly size bytes; `closed` when the stream ended first, `failed` at the first
// read that fails.
stream_read read_exactly(const call_state &call, std::uint8_t *buffer, int size,
                         std::int64_t deadline) {
    for (int have = 0; have < size;) {
        int n = bounded_read(call, buffer + have, size - have, deadline);
        if (n == 0) return stream_read::closed;
        if (n < 0) return stream_read::failed;
        have += n;
    }
    return stream_read::done;
}

// How a TCP read that did not complete ends the attempt in the report.
void report_stream_end(lookup_report &r, stream_read how, int code, bool inside_message) {
    if (inside_message)
        report_attempt_end(r, attempt_outcome::cut, how == stream_read::closed ? 0 : code);
    else if (how == stream_read::closed)
        report_attempt_end(r, attempt_outcome::closed);
    else if (code == WSAECONNRESET)
        report_attempt_end(r, attempt_outcome::reset, code);
    else if (code == WSAETIMEDOUT)
        report_attempt_end(r, attempt_outcome::timed_out, code);
    else
        report_attempt_end(r, attempt_outcome::receive_failed, code);
}

void drain(const call_state &call, int remaining, std::int64_t deadline) {
    std::uint8_t scratch[DRAIN_CHUNK];
    while (remaining > 0) {
        int n = bounded_read(call, scratch, remaining < DRAIN_CHUNK ? remaining : DRAIN_CHUNK,
                             deadline);
        if (n <= 0) return;
        remaining -= n;
    }
}

// Connects to the server unless a connection is open: next_server on a failed connect,
// one that runs out of time included.
outcome stream_connect(call_state &call, int n, const server_address &server,
                       std::int64_t deadline) {
    if (call.stream_connected) return outcome::go_on;
    exchange_close(call);
    call.socket = os_tcp_open();
    if (call.socket == OS_NO_SOCKET) {
        trace_send_error(call.cx, "socket(vc)", os_get_error());
        return outcome::abort;
    }
    os_set_error(0);
    if (os_connect(call.socket, server, time_left(deadline)) != 0) {
        call.stream_error = os_get_error();
        trace_send_error_at(call.cx, "connect/vc", call.stream_error, server);
        report_attempt_end(call.cx.report,
                           call.stream_error == WSAECONNREFUSED ? attempt_outcome::connect_refused
                                                                : attempt_outcome::connect_failed,
                           call.stream_error);
        mark_bad(call, n);
        return outcome::next_server;
    }
    call.stream_connected = true;
    call.heard_server = true;
    return outcome::go_on;
}

outcome stream_send(call_state &call, int n, std::int64_t deadline) {
    std::uint8_t prefix[LENGTH_PREFIX_SIZE];
    wire_put16(prefix, static_cast<std::uint16_t>(call.query_length));
    const os_piece pieces[2] = {{prefix, LENGTH_PREFIX_SIZE}, {call.query, call.query_length}};
    if (os_stream_writev(call.socket, pieces, 2, time_left(deadline)) !=
        call.query_length + LENGTH_PREFIX_SIZE) {
        call.stream_error = os_get_error();
        trace_send_error(call.cx, "write failed", call.stream_error);
        report_attempt_end(call.cx.report, attempt_outcome::send_failed, call.stream_error);
        mark_bad(call, n);
        return outcome::next_server;
    }
    return outcome::go_on;
}

// The length prefix could not be read: one reconnection after a reset, else move on.
outcome stream_prefix_failed(call_state &call, stream_read how) {
    call.stream_error = os_get_error();
    trace_send_error(call.cx, "read failed", call.stream_error);
    report_stream_end(call.cx.report, how, call.stream_error, false);
    exchange_close(call);
    if (call.stream_error == WSAECONNRESET && !call.reset_retried) {
        call.reset_retried = true;
        return outcome::reconnect;
    }
    return outcome::next_server;
}

// Reads messages until one is the reply to the query; those with another id or another
// question are read past, all within the attempt's deadline.
outcome stream_receive(call_state &call, int n, std::int64_t deadline) {
    std::uint8_t *answer = call.answer;
    for (;;) {
        stream_read how = read_exactly(call, answer, LENGTH_PREFIX_SIZE, deadline);
        if (how != stream_read::done) return stream_prefix_failed(call, how);
        int reply_length = wire_get16(answer);
        bool truncated = reply_length > call.answer_size;
        if (truncated) trace_print(call.cx, ";; response truncated\n");
        int keep = truncated ? call.answer_size : reply_length;
        if (keep < DNS_HEADER_SIZE) {
            trace_print(call.cx, ";; undersized: %d\n", keep);
            report_attempt_end(call.cx.report, attempt_outcome::undersized, 0, keep);
            call.stream_error = WSAEMSGSIZE;
            mark_bad(call, n);
            return outcome::next_server;
        }
        how = read_exactly(call, answer, keep, deadline);
        if (how != stream_read::done) {
            call.stream_error = os_get_error();
            trace_send_error(call.cx, "read(vc)", call.stream_error);
            report_stream_end(call.cx.report, how, call.stream_error, true);
            return outcome::next_server;
        }
        if (truncated) {
            answer[FLAGS_OFFSET] |= FLAG_TC;
            drain(call, reply_length - call.answer_size, deadline);
        }
        switch (judge_stream_message(call.query, call.query_length, answer, keep,
                                     exact_case(call.cx))) {
        case reply_verdict::accept:
            return accept_reply(call, reply_length);
        case reply_verdict::wrong_question:
            trace_dump(call.cx, ";; wrong query name:\n", answer, reply_length, call.answer_size);
            report_read_past(call.cx.report, read_past::other_question);
            continue;
        default:
            trace_dump(call.cx, ";; old answer (unexpected):\n", answer, reply_length,
                       call.answer_size);
            report_read_past(call.cx.report, read_past::stale);
            continue;
        }
    }
}

outcome tcp_attempt(call_state &call, int n, std::int64_t deadline) {
    const server_address &server = call.cx.config.servers[n];
    if (os_set_stream_open_type() != 0) {
        trace_send_error(call.cx, "cannot open nonoverlapped socket", os_get_error());
        return outcome::abort;
    }
    call.last_pass = true;
    outcome o = stream_connect(call, n, server, deadline);
    if (o != outcome::go_on) return o;
    o = stream_send(call, n, deadline);
    if (o != outcome::go_on) return o;
    return stream_receive(call, n, deadline);
}

// ---- UDP --------------------------------------------------------------------------------

// A receive that gave no datagram to judge.
void report_datagram_failure(lookup_report &r, int code, bool sender_known) {
    if (code == WSAEMSGSIZE && sender_known)
        report_attempt_end(r, attempt_outcome::oversized, code);
    else if (code == WSAECONNRESET && !sender_known)
        report_attempt_end(r, attempt_outcome::nothing_listening, code);
    else
        report_attempt_end(r, attempt_outcome::receive_failed, code);
}

enum class datagram { wait_again, next_server, same_server, accept };

// Another query's reply, or something without an id at all: read past.
datagram read_past_stale(call_state &call, int length) {
    trace_dump(call.cx, ";; old answer:\n", call.answer, length, call.answer_size);
    report_read_past(call.cx.report, read_past::stale);
    return datagram::wait_again;
}

// A receive that failed without naming a sender. An ICMP error ends the attempt only
// when it is about this query to this server, with its own code in `code`; other errors
// are taken off the queue unseen, as is a wake-up that brought no datagram.
bool receive_failure_ends_attempt(const call_state &call, const server_address &server, int &code) {
    os_datagram_error e{};
    const int queued = os_take_datagram_error(call.socket, e);
    if (queued == 0) return code != WSAEWOULDBLOCK && code != WSAECONNRESET;
    if (queued < 0 || !error_names_query(e, server, call.query)) return false;
    if (e.shown) code = e.code;
    return true;
}

// Acts on the verdict for one datagram of `length` bytes from the server asked.
datagram act_on_datagram(call_state &call, int n, int length) {
    std::uint8_t *answer = call.answer;
    switch (judge_datagram(call.query, call.query_length, answer, length, exact_case(call.cx))) {
    case reply_verdict::undersized:
        trace_print(call.cx, ";; undersized: %d\n", length);
        report_attempt_end(call.cx.report, attempt_outcome::undersized, 0, length);
        call.stream_error = WSAEMSGSIZE;
        mark_bad(call, n);
        return datagram::next_server;
    case reply_verdict::stale_id:
        return read_past_stale(call, length);
    case reply_verdict::wrong_question:
        trace_dump(call.cx, ";; wrong query name:\n", answer, length, call.answer_size);
        report_read_past(call.cx.report, read_past::other_question);
        return datagram::wait_again;
    case reply_verdict::rejected:
        trace_dump(call.cx, "server rejected query:\n", answer, length, call.answer_size);
        report_rejected(call.cx.report, header_rcode(answer));
        mark_bad(call, n);
        return datagram::next_server;
    case reply_verdict::truncated:
        trace_print(call.cx, ";; truncated answer\n");
        report_attempt_end(call.cx.report, attempt_outcome::truncated);
        call.use_stream = true;
        exchange_close(call);
        return datagram::same_server;
    case reply_verdict::accept:
        break;
    }
    return datagram::accept;
}

// The attempt ends as a time-out: the wait ran out, or read-past datagrams used it up.
outcome udp_timed_out(call_state &call) {
    trace_print(call.cx, ";; timeout\n");
    report_attempt_end(call.cx.report, attempt_outcome::timed_out, WSAETIMEDOUT);
    call.reached_server = true;
    return outcome::next_server;
}

outcome udp_attempt(call_state &call, int n, int pass) {
    const server_address &server = call.cx.config.servers[n];
    if (call.socket == OS_NO_SOCKET || call.stream_connected) {
        exchange_close(call);
        call.socket = os_udp_open();
        if (call.socket == OS_NO_SOCKET) {
            trace_send_error(call.cx, "socket(dg)", os_get_error());
            return outcome::abort;
        }
    }
    if (os_sendto(call.socket, call.query, call.query_length, server) != call.query_length) {
        trace_send_error_at(call.cx, "sendto", os_get_error(), server);
        report_attempt_end(call.cx.report, attempt_outcome::send_failed, os_get_error());
        mark_bad(call, n);
        return outcome::next_server;
    }
    // One deadline for the attempt: the first wait is the whole time-out, and every
    // datagram read past leaves only what is left of it.
    const std::int64_t full = timeout_ms(call.cx, pass);
    const std::int64_t deadline = os_monotonic_ms() + full;
    for (std::int64_t wait = full;; wait = time_left(deadline)) {
        if (wait <= 0) return udp_timed_out(call);
        int ready = os_wait_readable(call.socket, wait);
        if (ready < 0) {
            if (os_get_error() == WSAEINTR) continue;
            trace_send_error(call.cx, "select", os_get_error());
            report_attempt_end(call.cx.report, attempt_outcome::receive_failed, os_get_error());
            return outcome::next_server;
        }
        if (ready == 0) {
            // A platform wait shorter than asked for ends early: wait for the rest.
            if (time_left(deadline) > 0) continue;
            return udp_timed_out(call);
        }
        os_set_error(0);
        server_address from{};
        int length = os_recvfrom(call.socket, call.answer, call.answer_size, from);
        // Anything from another address or port is ignored before it is looked at, so an
        // off-path sender cannot end the attempt, mark the server bad or change how the
        // call ends. A datagram too large for the buffer fails the receive, but its sender
        // may still be known.
        bool sender_known = length >= 0 || from.family == OS_AF_INET;
        if (sender_known && !same_endpoint(from, server)) {
            report_read_past(call.cx.report, read_past::other_sender);
            continue;
        }
        // Even an empty or oversized datagram shows that the server is there.
        if (sender_known) call.heard_server = true;
        if (length < 0) {
            int code = os_get_error();
            if (!sender_known && !receive_failure_ends_attempt(call, server, code)) continue;
            // Too large for the buffer, its first bytes kept: without the id it is read
            // past like any stale reply.
            if (sender_known && !carries_query_id(call.query, call.answer, call.answer_size)) {
                call.reached_server = true;
                read_past_stale(call, call.answer_size);
                continue;
            }
            trace_send_error(call.cx, "recvfrom", code);
            report_datagram_failure(call.cx.report, code, sender_known);
            return outcome::next_server;
        }
        call.reached_server = true;
        switch (act_on_datagram(call, n, length)) {
        case datagram::wait_again:
            continue;
        case datagram::next_server:
            return outcome::next_server;
        case datagram::same_server:
            return outcome::same_server;
        case datagram::accept:
            return accept_reply(call, length);
        }
    }
}

// ---- The call ---------------------------------------------------------------------------

// One attempt at slot n; a truncated reply starts it over at the same slot by TCP, with
// a time of its own, and the one reconnection after a reset goes on within that time.
outcome attempt(call_state &call, int n, int pass) {
    std::int64_t stream_deadline = 0;
    bool reconnecting = false;
    for (;;) {
        if (call.bad_servers & (1u << n)) return outcome::next_server;
        const server_address &server = call.cx.config.servers[n];
        if (trace_on(call.cx))
            trace_print(call.cx, ";; Querying server (# %d) address = %s\n", n + 1,
                        os_ntoa(server.addr));
        report_attempt_begin(call.cx.report, server.addr, wire_get16(server.port), call.use_stream);
        outcome o;
        if (call.use_stream) {
            if (!reconnecting) stream_deadline = os_monotonic_ms() + timeout_ms(call.cx, pass);
            o = tcp_attempt(call, n, stream_deadline);
        } else {
            o = udp_attempt(call, n, pass);
        }
        // A step that failed because the host stopped Winsock blames no server.
        if ((o == outcome::next_server || o == outcome::abort) && os_net_stopped()) {
            report_attempt_end(call.cx.report, attempt_outcome::network_shut_down,
                               WSANOTINITIALISED);
            return outcome::stopped;
        }
        reconnecting = o == outcome::reconnect;
        if (o != outcome::same_server && !reconnecting) return o;
    }
}

int final_code(const call_state &call) {
    int code = call.use_stream       ? call.stream_error
               : call.reached_server ? WSAETIMEDOUT
                                     : WSAECONNREFUSED;
    // A stream step that failed without a code still failed.
    return code == 0 ? WSAETIMEDOUT : code;
}

// Once every configured server has failed for good, no later pass has anyone to ask.
bool every_server_bad(const call_state &call, int servers) {
    const std::uint32_t all = servers >= 32 ? ~0u : (1u << servers) - 1;
    return servers > 0 && (call.bad_servers & all) == all;
}

} // namespace

int res_send(lookup_context &cx, const std::uint8_t *query, int query_length, std::uint8_t *answer,
             int answer_size) {
    // A query without a whole header, or one too long to frame for TCP, is refused too.
    if (answer_size < DNS_HEADER_SIZE || answer == nullptr || query == nullptr ||
        query_length < DNS_HEADER_SIZE || query_length > STREAM_MESSAGE_MAX) {
        os_set_error(ERROR_INVALID_ARGUMENT);
        return -1;
    }
    trace_dump(cx, ";; res_send()\n", query, query_length, query_length);
    report_sent(cx.report);
    call_state call{.cx = cx,
                    .query = query,
                    .query_length = query_length,
                    .answer = answer,
                    .answer_size = answer_size,
                    .socket = OS_NO_SOCKET,
                    .stream_connected = false,
                    .use_stream = query_length > UDP_MESSAGE_MAX,
                    .last_pass = false,
                    .bad_servers = 0,
                    .reached_server = false,
                    .heard_server = false,
                    .reset_retried = false,
                    .stream_error = WSAETIMEDOUT,
                    .result = -1};
    const resolver_record &rs = cx.config;
    const int servers = configured_servers(rs);
    for (int pass = 0; pass < rs.retry_count && !call.last_pass; ++pass) {
        if (every_server_bad(call, servers)) break;
        for (int n = 0; n < servers; ++n) {
            outcome o = attempt(call, n, pass);
            if (o == outcome::accepted) {
                cx.last_exchange_code = 0;
                cx.last_exchange_reached = true;
                return call.result;
            }
            if (o == outcome::stopped) {
                exchange_close(call);
                cx.last_exchange_code = WSANOTINITIALISED;
                cx.last_exchange_reached = call.heard_server;
                report_exchange_end(cx.report, call.heard_server, WSANOTINITIALISED);
                os_set_error(WSANOTINITIALISED);
                return -1;
            }
            if (o == outcome::abort) {
                os_error_guard keep;
                report_refusal(cx.report, query_refusal::no_socket);
                exchange_close(call);
                return -1;
            }
            exchange_close(call);
        }
    }
    exchange_close(call);
    cx.last_exchange_code = final_code(call);
    cx.last_exchange_reached = call.heard_server;
    report_exchange_end(cx.report, call.heard_server, cx.last_exchange_code);
    os_set_error(cx.last_exchange_code);
    return -1;
}

} // namespace dnsstub
