// The message exchange: passes over the servers, one UDP socket per attempt, TCP for the
// rest of the call once a reply comes back truncated.
#include "query/query.h"

#include "debug/debug.h"
#include "frame/frame.h"
#include "wire/wire.h"

#include <cstdio>

namespace {

constexpr int UDP_MESSAGE_MAX = 512;
constexpr int DRAIN_CHUNK = 512;
constexpr int STREAM_MESSAGE_MAX = 65535;
constexpr int LENGTH_PREFIX_SIZE = 2;
constexpr int RCODE_SERVFAIL = 2;
constexpr int RCODE_NOTIMP = 4;
constexpr int RCODE_REFUSED = 5;

// Process-wide: the one socket in use and whether it is a TCP connection.
os_socket exchange_socket = OS_NO_SOCKET;
bool stream_connected = false;

struct call_state {
    const std::uint8_t *query;
    int query_length;
    std::uint8_t *answer;
    int answer_size;
    bool use_stream;
    bool last_pass;
    std::uint32_t bad_servers;
    bool reached_server;
    bool reset_retried;
    int stream_error;
    int result;
};

// go_on: the step succeeded and the attempt continues; same_server: the attempt starts
// over at the same slot (a truncated reply, or the one reconnection after a reset).
enum class outcome { go_on, next_server, same_server, accepted, abort };

void exchange_close() {
    if (exchange_socket != OS_NO_SOCKET) os_close(exchange_socket);
    exchange_socket = OS_NO_SOCKET;
    stream_connected = false;
}

// ---- Trace ------------------------------------------------------------------------------

void trace_line(const char *text) {
    if (!trace_on()) return;
    os_error_guard keep;
    std::fputs(text, stdout);
}

void trace_number(const char *format, int value) {
    if (!trace_on()) return;
    os_error_guard keep;
    std::printf(format, value);
}

// A heading line and the message under it; len never passes the buffer.
void trace_dump(const char *heading, const std::uint8_t *msg, int len, int size) {
    if (!trace_on()) return;
    os_error_guard keep;
    std::fputs(heading, stdout);
    print_message(msg, len < size ? len : size, stdout);
}

void trace_send_error(const char *what, int code) {
    if (!trace_on()) return;
    os_error_guard keep;
    std::fprintf(stderr, "res_send: %s: %s\n", what, os_error_text(code));
}

void trace_send_error_at(const char *what, int code, const server_address &server) {
    if (!trace_on()) return;
    os_error_guard keep;
    std::fprintf(stderr, "res_send: %s ([%s].%u): %s\n", what, os_ntoa(server.addr),
                 static_cast<unsigned>(wire_get16(server.port)), os_error_text(code));
}

// ---- Shared steps -----------------------------------------------------------------------

// The wait of every read in pass p: the base shifted by p (bits shifted out are lost),
// divided among the servers after the first pass, never below one second.
int attempt_timeout(int pass) {
    const resolver_record &rs = resolver_state;
    std::uint32_t base = static_cast<std::uint32_t>(rs.retransmit_seconds);
    std::int32_t t = pass < 32 ? static_cast<std::int32_t>(base << pass) : 0;
    if (pass > 0) t /= rs.server_count;
    return t <= 0 ? 1 : t;
}

outcome accept_reply(call_state &call, int result) {
    trace_dump(";; got answer:\n", call.answer, result, call.answer_size);
    last_answer_authoritative = (call.answer[2] & FLAG_AA) ? 1 : 0;
    exchange_close();
    last_exchange_code = 0;
    call.result = result;
    return outcome::accepted;
}

void mark_bad(call_state &call, int n) { call.bad_servers |= 1u << n; }

// ---- TCP --------------------------------------------------------------------------------

// One stream read, bounded by a readability wait: a server that accepts and never sends
// must not hold the caller forever. A wait that runs out fails like a read, 10060.
int bounded_read(void *buffer, int size, int seconds) {
    for (;;) {
        int ready = os_wait_readable(exchange_socket, seconds);
        if (ready > 0) return os_stream_read(exchange_socket, buffer, size);
        if (ready == 0) {
            os_set_error(WSAETIMEDOUT);
            return -1;
        }
        if (os_get_error() != WSAEINTR) return -1;
    }
}

// Reads exactly size bytes: false at the first read that fails or returns nothing.
bool read_exactly(std::uint8_t *buffer, int size, int seconds) {
    for (int have = 0; have < size;) {
        int n = bounded_read(buffer + have, size - have, seconds);
        if (n <= 0) return false;
        have += n;
    }
    return true;
}

void drain(int remaining, int seconds) {
    std::uint8_t scratch[DRAIN_CHUNK];
    while (remaining > 0) {
        int n = bounded_read(scratch, remaining < DRAIN_CHUNK ? remaining : DRAIN_CHUNK, seconds);
        if (n <= 0) return;
        remaining -= n;
    }
}

// Connects to the server unless a connection is open: next_server on a failed connect.
outcome stream_connect(call_state &call, int n, const server_address &server) {
    if (stream_connected) return outcome::go_on;
    exchange_close();
    exchange_socket = os_tcp_open();
    if (exchange_socket == OS_NO_SOCKET) {
        trace_send_error("socket(vc)", os_get_error());
        return outcome::abort;
    }
    os_set_error(0);
    if (os_connect(exchange_socket, server) != 0) {
        call.stream_error = os_get_error();
        trace_send_error_at("connect/vc", call.stream_error, server);
        mark_bad(call, n);
        return outcome::next_server;
    }
    stream_connected = true;
    return outcome::go_on;
}

outcome stream_send(call_state &call, int n) {
    std::uint8_t prefix[LENGTH_PREFIX_SIZE];
    wire_put16(static_cast<std::uint16_t>(call.query_length), prefix);
    const os_piece pieces[2] = {{prefix, LENGTH_PREFIX_SIZE}, {call.query, call.query_length}};
    if (os_stream_writev(exchange_socket, pieces, 2) != call.query_length + LENGTH_PREFIX_SIZE) {
        call.stream_error = os_get_error();
        trace_send_error("write failed", call.stream_error);
        mark_bad(call, n);
        return outcome::next_server;
    }
    return outcome::go_on;
}

// The length prefix could not be read: one reconnection after a reset, else move on.
outcome stream_prefix_failed(call_state &call) {
    call.stream_error = os_get_error();
    trace_send_error("read failed", call.stream_error);
    exchange_close();
    if (call.stream_error == WSAECONNRESET && !call.reset_retried) {
        call.reset_retried = true;
        return outcome::same_server;
    }
    return outcome::next_server;
}

// Reads messages until one carries the query's id; stale ones are read past.
outcome stream_receive(call_state &call, int n, int seconds) {
    std::uint8_t *answer = call.answer;
    for (;;) {
        if (!read_exactly(answer, LENGTH_PREFIX_SIZE, seconds)) return stream_prefix_failed(call);
        int reply_length = wire_get16(answer);
        bool truncated = reply_length > call.answer_size;
        if (truncated) trace_line(";; response truncated\n");
        int keep = truncated ? call.answer_size : reply_length;
        if (keep < DNS_HEADER_SIZE) {
            trace_number(";; undersized: %d\n", keep);
            call.stream_error = WSAEMSGSIZE;
            mark_bad(call, n);
            return outcome::next_server;
        }
        if (!read_exactly(answer, keep, seconds)) {
            call.stream_error = os_get_error();
            trace_send_error("read(vc)", call.stream_error);
            return outcome::next_server;
        }
        if (truncated) {
            answer[2] |= FLAG_TC;
            drain(reply_length - call.answer_size, seconds);
        }
        if (wire_get16(answer) != wire_get16(call.query)) {
            trace_dump(";; old answer (unexpected):\n", answer, reply_length, call.answer_size);
            continue;
        }
        return accept_reply(call, reply_length);
    }
}

outcome tcp_attempt(call_state &call, int n, int pass) {
    const server_address &server = resolver_state.servers[n];
    if (os_set_stream_open_type() != 0) {
        trace_send_error("cannot open nonoverlapped socket", os_get_error());
        return outcome::abort;
    }
    call.last_pass = true;
    outcome o = stream_connect(call, n, server);
    if (o != outcome::go_on) return o;
    o = stream_send(call, n);
    if (o != outcome::go_on) return o;
    return stream_receive(call, n, attempt_timeout(pass));
}

// ---- UDP --------------------------------------------------------------------------------

bool same_endpoint(const server_address &a, const server_address &b) {
    return a.port[0] == b.port[0] && a.port[1] == b.port[1] && a.addr[0] == b.addr[0] &&
           a.addr[1] == b.addr[1] && a.addr[2] == b.addr[2] && a.addr[3] == b.addr[3];
}

enum class datagram { wait_again, next_server, same_server, accept };

// Judges one received datagram of `length` bytes from the server asked.
datagram judge_datagram(call_state &call, int n, int length) {
    std::uint8_t *answer = call.answer;
    if (length < DNS_HEADER_SIZE) {
        trace_number(";; undersized: %d\n", length);
        call.stream_error = WSAEMSGSIZE;
        mark_bad(call, n);
        return datagram::next_server;
    }
    if (wire_get16(answer) != wire_get16(call.query)) {
        trace_dump(";; old answer:\n", answer, length, call.answer_size);
        return datagram::wait_again;
    }
    // Bounded by the buffer, not by the bytes received.
    if (reply_questions_match(call.query, call.query + call.query_length, answer,
                              answer + call.answer_size) == 0) {
        trace_dump(";; wrong query name:\n", answer, length, call.answer_size);
        return datagram::wait_again;
    }
    int rcode = answer[3] & RCODE_MASK;
    if (rcode == RCODE_SERVFAIL || rcode == RCODE_NOTIMP || rcode == RCODE_REFUSED) {
        trace_dump("server rejected query:\n", answer, length, call.answer_size);
        mark_bad(call, n);
        return datagram::next_server;
    }
    if (answer[2] & FLAG_TC) {
        trace_line(";; truncated answer\n");
        call.use_stream = true;
        exchange_close();
        return datagram::same_server;
    }
    return datagram::accept;
}

outcome udp_attempt(call_state &call, int n, int pass) {
    const server_address &server = resolver_state.servers[n];
    if (exchange_socket == OS_NO_SOCKET || stream_connected) {
        exchange_close();
        exchange_socket = os_udp_open();
        if (exchange_socket == OS_NO_SOCKET) {
            trace_send_error("socket(dg)", os_get_error());
            return outcome::abort;
        }
    }
    if (os_sendto(exchange_socket, call.query, call.query_length, server) != call.query_length) {
        trace_send_error_at("sendto", os_get_error(), server);
        mark_bad(call, n);
        return outcome::next_server;
    }
    const int seconds = attempt_timeout(pass);
    for (;;) {
        int ready = os_wait_readable(exchange_socket, seconds);
        if (ready < 0) {
            if (os_get_error() == WSAEINTR) continue;
            trace_send_error("select", os_get_error());
            return outcome::next_server;
        }
        if (ready == 0) {
            trace_line(";; timeout\n");
            call.reached_server = true;
            return outcome::next_server;
        }
        os_set_error(0);
        server_address from{};
        int length = os_recvfrom(exchange_socket, call.answer, call.answer_size, from);
        // Anything from another address or port is ignored before it is looked at, so an
        // off-path sender cannot end the attempt or have the server marked bad. A datagram
        // too large for the buffer fails the receive, but its sender may still be known.
        bool sender_known = length >= 0 || from.family == OS_AF_INET;
        if (sender_known && !same_endpoint(from, server)) {
            call.reached_server = true;
            continue;
        }
        if (length <= 0) {
            trace_send_error("recvfrom", os_get_error());
            return outcome::next_server;
        }
        call.reached_server = true;
        switch (judge_datagram(call, n, length)) {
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

// One attempt at slot n; a truncated reply or a reset starts it over at the same slot.
outcome attempt(call_state &call, int n, int pass) {
    for (;;) {
        if (call.bad_servers & (1u << n)) return outcome::next_server;
        if (trace_on()) {
            os_error_guard keep;
            std::printf(";; Querying server (# %d) address = %s\n", n + 1,
                        os_ntoa(resolver_state.servers[n].addr));
        }
        outcome o = call.use_stream ? tcp_attempt(call, n, pass) : udp_attempt(call, n, pass);
        if (o != outcome::same_server) return o;
    }
}

int final_code(const call_state &call) {
    int code = call.use_stream       ? call.stream_error
               : call.reached_server ? WSAETIMEDOUT
                                     : WSAECONNREFUSED;
    // A stream step that failed without a code still failed.
    return code == 0 ? WSAETIMEDOUT : code;
}

} // namespace

int res_send(const std::uint8_t *query, int query_length, std::uint8_t *answer, int answer_size) {
    if (res_init_if_needed() != 0) return -1;
    // A query without a whole header, or one too long to frame for TCP, is refused too.
    if (answer_size < DNS_HEADER_SIZE || answer == nullptr || query == nullptr ||
        query_length < DNS_HEADER_SIZE || query_length > STREAM_MESSAGE_MAX) {
        os_set_error(ERROR_INVALID_ARGUMENT);
        return -1;
    }
    if (trace_on()) {
        os_error_guard keep;
        std::fputs(";; res_send()\n", stdout);
        print_message(query, query_length, stdout);
    }
    call_state call{.query = query,
                    .query_length = query_length,
                    .answer = answer,
                    .answer_size = answer_size,
                    .use_stream = query_length > UDP_MESSAGE_MAX,
                    .last_pass = false,
                    .bad_servers = 0,
                    .reached_server = false,
                    .reset_retried = false,
                    .stream_error = WSAETIMEDOUT,
                    .result = -1};
    const resolver_record &rs = resolver_state;
    for (int pass = 0; pass < rs.retry_count && !call.last_pass; ++pass) {
        for (int n = 0; n < rs.server_count - 1 && n < MAX_SERVERS; ++n) {
            outcome o = attempt(call, n, pass);
            if (o == outcome::accepted) return call.result;
            if (o == outcome::abort) {
                os_error_guard keep;
                exchange_close();
                return -1;
            }
            exchange_close();
        }
    }
    exchange_close();
    last_exchange_code = final_code(call);
    os_set_error(last_exchange_code);
    return -1;
}
