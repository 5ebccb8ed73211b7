// The message exchange: passes over the servers, one UDP socket per attempt, TCP for the
// rest of the call once a reply comes back truncated. Every attempt ends within its
// time-out of its start, whatever the network sends. Each step tells end_step which way
// it ended (exchange_steps.cpp); what that way writes and does is said there, once.
#include "query/query.h"

#include "frame/frame.h"
#include "query/exchange.h"
#include "wire/wire.h"

#include <cstdio>

namespace dnsstub {

namespace {

constexpr int UDP_MESSAGE_MAX = 512;
constexpr int DRAIN_CHUNK = 512;
constexpr int STREAM_MESSAGE_MAX = 65535;
constexpr int LENGTH_PREFIX_SIZE = 2;
constexpr std::int64_t MS_PER_SECOND = 1000;

// Milliseconds from now until `deadline` (0 or below: none left).
std::int64_t time_left(std::int64_t deadline) { return deadline - os_monotonic_ms(); }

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

void drain(const call_state &call, int remaining, std::int64_t deadline) {
    std::uint8_t scratch[DRAIN_CHUNK];
    while (remaining > 0) {
        int n = bounded_read(call, scratch, remaining < DRAIN_CHUNK ? remaining : DRAIN_CHUNK,
                             deadline);
        if (n <= 0) return;
        remaining -= n;
    }
}

// Connects to the server unless a connection is open: a failed connect, one that runs
// out of time included, ends the attempt.
outcome stream_connect(call_state &call, int n, const server_address &server,
                       std::int64_t deadline) {
    if (call.stream_connected) return outcome::go_on;
    exchange_close(call);
    call.socket = os_tcp_open();
    if (call.socket == OS_NO_SOCKET)
        return end_step(call, n, step_end::tcp_socket_failed, os_get_error());
    os_set_error(0);
    if (os_connect(call.socket, server, time_left(deadline)) != 0) {
        const int code = os_get_error();
        return end_step(
            call, n, code == WSAECONNREFUSED ? step_end::connect_refused : step_end::connect_failed,
            code);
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
        call.query_length + LENGTH_PREFIX_SIZE)
        return end_step(call, n, step_end::write_failed, os_get_error());
    return outcome::go_on;
}

// The length prefix could not be read: one reconnection after a reset, else move on.
outcome stream_prefix_failed(call_state &call, int n, stream_read how) {
    const int code = os_get_error();
    const step_end step = how == stream_read::closed ? step_end::prefix_closed
                          : code == WSAECONNRESET    ? step_end::prefix_reset
                          : code == WSAETIMEDOUT     ? step_end::prefix_timed_out
                                                     : step_end::prefix_failed;
    return end_step(call, n, step, code);
}

// Reads messages until one is the reply to the query; those with another id or another
// question are read past, all within the attempt's deadline.
outcome stream_receive(call_state &call, int n, std::int64_t deadline) {
    std::uint8_t *answer = call.answer;
    for (;;) {
        stream_read how = read_exactly(call, answer, LENGTH_PREFIX_SIZE, deadline);
        if (how != stream_read::done) return stream_prefix_failed(call, n, how);
        int reply_length = wire_get16(answer);
        bool truncated = reply_length > call.answer_size;
        if (truncated) trace_print(call.cx, ";; response truncated\n");
        int keep = truncated ? call.answer_size : reply_length;
        if (keep < DNS_HEADER_SIZE)
            return end_step(call, n, step_end::stream_undersized, WSAEMSGSIZE, keep);
        how = read_exactly(call, answer, keep, deadline);
        if (how != stream_read::done)
            return end_step(call, n, step_end::message_cut, os_get_error());
        if (truncated) {
            answer[FLAGS_OFFSET] |= FLAG_TC;
            drain(call, reply_length - call.answer_size, deadline);
        }
        switch (judge_stream_message(call.query, call.query_length, answer, keep,
                                     exact_case(call.cx))) {
        case reply_verdict::accept:
            return end_step(call, n, step_end::accepted, 0, reply_length);
        case reply_verdict::wrong_question:
            end_step(call, n, step_end::wrong_question, 0, reply_length);
            continue;
        default:
            end_step(call, n, step_end::stream_stale, 0, reply_length);
            continue;
        }
    }
}

outcome tcp_attempt(call_state &call, int n, std::int64_t deadline) {
    const server_address &server = call.cx.config.servers[n];
    if (os_set_stream_open_type() != 0)
        return end_step(call, n, step_end::open_type_failed, os_get_error());
    call.last_pass = true;
    outcome o = stream_connect(call, n, server, deadline);
    if (o != outcome::go_on) return o;
    o = stream_send(call, n, deadline);
    if (o != outcome::go_on) return o;
    return stream_receive(call, n, deadline);
}

// ---- UDP --------------------------------------------------------------------------------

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

// The way one datagram of `length` bytes from the server asked ends its step.
step_end judge(const call_state &call, int length) {
    switch (
        judge_datagram(call.query, call.query_length, call.answer, length, exact_case(call.cx))) {
    case reply_verdict::undersized:
        return step_end::undersized;
    case reply_verdict::stale_id:
        return step_end::stale;
    case reply_verdict::wrong_question:
        return step_end::wrong_question;
    case reply_verdict::rejected:
        return step_end::rejected;
    case reply_verdict::truncated:
        return step_end::truncated;
    case reply_verdict::accept:
        break;
    }
    return step_end::accepted;
}

// A receive that failed, the datagram's sender known or not.
step_end receive_failure(int code, bool sender_known) {
    if (code == WSAEMSGSIZE && sender_known) return step_end::oversized;
    if (code == WSAECONNRESET && !sender_known) return step_end::nothing_listening;
    return step_end::recvfrom_failed;
}

outcome udp_attempt(call_state &call, int n, int pass) {
    const server_address &server = call.cx.config.servers[n];
    if (call.socket == OS_NO_SOCKET || call.stream_connected) {
        exchange_close(call);
        call.socket = os_udp_open();
        if (call.socket == OS_NO_SOCKET)
            return end_step(call, n, step_end::udp_socket_failed, os_get_error());
    }
    if (os_sendto(call.socket, call.query, call.query_length, server) != call.query_length)
        return end_step(call, n, step_end::sendto_failed, os_get_error());
    // One deadline for the attempt: the first wait is the whole time-out, and every
    // datagram read past leaves only what is left of it.
    const std::int64_t full = timeout_ms(call.cx, pass);
    const std::int64_t deadline = os_monotonic_ms() + full;
    for (std::int64_t wait = full;; wait = time_left(deadline)) {
        if (wait <= 0) return end_step(call, n, step_end::timed_out, WSAETIMEDOUT);
        int ready = os_wait_readable(call.socket, wait);
        if (ready < 0) {
            const int code = os_get_error();
            if (code == WSAEINTR) continue;
            return end_step(call, n, step_end::wait_failed, code);
        }
        if (ready == 0) {
            // A platform wait shorter than asked for ends early: wait for the rest.
            if (time_left(deadline) > 0) continue;
            return end_step(call, n, step_end::timed_out, WSAETIMEDOUT);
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
            end_step(call, n, step_end::other_sender);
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
                end_step(call, n, step_end::stale, 0, call.answer_size);
                continue;
            }
            return end_step(call, n, receive_failure(code, sender_known), code);
        }
        call.reached_server = true;
        const step_end step = judge(call, length);
        const outcome o =
            end_step(call, n, step, step == step_end::undersized ? WSAEMSGSIZE : 0, length);
        if (o != outcome::go_on) return o;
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
        call.row = report_attempt_begin(call.cx.report, call.search, server.addr,
                                        wire_get16(server.port), call.use_stream);
        outcome o;
        if (call.use_stream) {
            if (!reconnecting) stream_deadline = os_monotonic_ms() + timeout_ms(call.cx, pass);
            o = tcp_attempt(call, n, stream_deadline);
        } else {
            o = udp_attempt(call, n, pass);
        }
        // A step that failed because the host stopped Winsock blames no server.
        if ((o == outcome::next_server || o == outcome::abort) && os_net_stopped())
            return end_step(call, n, step_end::network_stopped, WSANOTINITIALISED);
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

// The exchange ends without a reply: its code goes to the report and the error slot.
int no_reply(call_state &call, int code) {
    exchange_close(call);
    report_exchange_end(call.cx.report, call.heard_server, code);
    os_set_error(code);
    return -1;
}

} // namespace

int res_send(lookup_context &cx, const std::uint8_t *query, int query_length, std::uint8_t *answer,
             int answer_size) {
    // The exchange's outcome is written where it ends: its reply, or its code.
    report_search &search = report_current_search(cx.report);
    // A query without a whole header, or one too long to frame for TCP, is refused too.
    if (answer_size < DNS_HEADER_SIZE || answer == nullptr || query == nullptr ||
        query_length < DNS_HEADER_SIZE || query_length > STREAM_MESSAGE_MAX) {
        report_no_exchange(search);
        os_set_error(ERROR_INVALID_ARGUMENT);
        return -1;
    }
    search.sent = 1;
    trace_dump(cx, ";; res_send()\n", query, query_length, query_length);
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
                    .result = -1,
                    .search = search,
                    .row = nullptr};
    const resolver_record &rs = cx.config;
    const int servers = configured_servers(rs);
    for (int pass = 0; pass < rs.retry_count && !call.last_pass; ++pass) {
        if (every_server_bad(call, servers)) break;
        for (int n = 0; n < servers; ++n) {
            outcome o = attempt(call, n, pass);
            if (o == outcome::accepted) return call.result;
            if (o == outcome::stopped) return no_reply(call, WSANOTINITIALISED);
            if (o == outcome::abort) {
                os_error_guard keep;
                report_cause(cx.report, DNSSTUB_CAUSE_NO_SOCKET);
                exchange_close(call);
                return -1;
            }
            exchange_close(call);
        }
    }
    return no_reply(call, final_code(call));
}

} // namespace dnsstub
