// How each step of an attempt ends, from one table: the trace line, the report's row, the
// server marked bad and where the exchange goes next. send.cpp only tells which way a
// step ended; every outcome is written here, once.
#include "query/exchange.h"

#include "debug/debug.h"
#include "query/query.h"
#include "wire/wire.h"

#include <cstdio>

namespace dnsstub {

namespace {

enum class trace_kind : std::uint8_t {
    none,
    error,     // "res_send: STEP: TEXT" on standard error
    error_at,  // the same with the server's address and port
    line,      // a line of its own on standard output
    line_size, // the same with the message's length
    dump,      // a heading and the message under it
};

struct step_row {
    step_end step;
    trace_kind trace;
    const char *text;
    dnsstub_outcome ends; // how the attempt ends; pending: it does not end here
    read_past counted;    // the kind of message read past, for those rows
    bool mark_bad;        // not asked again in this call
    bool keep_code;       // the code the call reports if it ends in TCP mode
    bool reached;         // a UDP wait ended: a server may be there
    outcome then;
};

constexpr dnsstub_outcome GOES_ON = DNSSTUB_OUTCOME_PENDING;
constexpr read_past NONE = read_past::none;

// clang-format off
constexpr step_row STEP_TABLE[] = {
    {step_end::udp_socket_failed, trace_kind::error, "socket(dg)", GOES_ON, NONE, false, false, false, outcome::abort},
    {step_end::tcp_socket_failed, trace_kind::error, "socket(vc)", GOES_ON, NONE, false, false, false, outcome::abort},
    {step_end::open_type_failed, trace_kind::error, "cannot open nonoverlapped socket", GOES_ON, NONE, false, false, false, outcome::abort},
    {step_end::sendto_failed, trace_kind::error_at, "sendto", DNSSTUB_OUTCOME_SEND_FAILED, NONE, true, false, false, outcome::next_server},
    {step_end::wait_failed, trace_kind::error, "select", DNSSTUB_OUTCOME_RECEIVE_FAILED, NONE, false, false, false, outcome::next_server},
    {step_end::timed_out, trace_kind::line, ";; timeout\n", DNSSTUB_OUTCOME_TIMED_OUT, NONE, false, false, true, outcome::next_server},
    {step_end::oversized, trace_kind::error, "recvfrom", DNSSTUB_OUTCOME_OVERSIZED, NONE, false, false, false, outcome::next_server},
    {step_end::nothing_listening, trace_kind::error, "recvfrom", DNSSTUB_OUTCOME_NOTHING_LISTENING, NONE, false, false, false, outcome::next_server},
    {step_end::recvfrom_failed, trace_kind::error, "recvfrom", DNSSTUB_OUTCOME_RECEIVE_FAILED, NONE, false, false, false, outcome::next_server},
    {step_end::undersized, trace_kind::line_size, ";; undersized: %d\n", DNSSTUB_OUTCOME_UNDERSIZED, NONE, true, true, false, outcome::next_server},
    {step_end::rejected, trace_kind::dump, "server rejected query:\n", DNSSTUB_OUTCOME_REJECTED, NONE, true, false, false, outcome::next_server},
    {step_end::truncated, trace_kind::line, ";; truncated answer\n", DNSSTUB_OUTCOME_TRUNCATED, NONE, false, false, false, outcome::same_server},
    {step_end::connect_refused, trace_kind::error_at, "connect/vc", DNSSTUB_OUTCOME_CONNECT_REFUSED, NONE, true, true, false, outcome::next_server},
    {step_end::connect_failed, trace_kind::error_at, "connect/vc", DNSSTUB_OUTCOME_CONNECT_FAILED, NONE, true, true, false, outcome::next_server},
    {step_end::write_failed, trace_kind::error, "write failed", DNSSTUB_OUTCOME_SEND_FAILED, NONE, true, true, false, outcome::next_server},
    {step_end::prefix_closed, trace_kind::error, "read failed", DNSSTUB_OUTCOME_CLOSED, NONE, false, true, false, outcome::next_server},
    {step_end::prefix_reset, trace_kind::error, "read failed", DNSSTUB_OUTCOME_RESET, NONE, false, true, false, outcome::reconnect},
    {step_end::prefix_timed_out, trace_kind::error, "read failed", DNSSTUB_OUTCOME_TIMED_OUT, NONE, false, true, false, outcome::next_server},
    {step_end::prefix_failed, trace_kind::error, "read failed", DNSSTUB_OUTCOME_RECEIVE_FAILED, NONE, false, true, false, outcome::next_server},
    {step_end::message_cut, trace_kind::error, "read(vc)", DNSSTUB_OUTCOME_CUT, NONE, false, true, false, outcome::next_server},
    {step_end::stream_undersized, trace_kind::line_size, ";; undersized: %d\n", DNSSTUB_OUTCOME_UNDERSIZED, NONE, true, true, false, outcome::next_server},
    {step_end::accepted, trace_kind::dump, ";; got answer:\n", DNSSTUB_OUTCOME_ANSWERED, NONE, false, false, false, outcome::accepted},
    {step_end::network_stopped, trace_kind::none, "", DNSSTUB_OUTCOME_NETWORK_SHUT_DOWN, NONE, false, false, false, outcome::stopped},
    {step_end::stale, trace_kind::dump, ";; old answer:\n", GOES_ON, read_past::stale, false, false, false, outcome::go_on},
    {step_end::stream_stale, trace_kind::dump, ";; old answer (unexpected):\n", GOES_ON, read_past::stale, false, false, false, outcome::go_on},
    {step_end::other_sender, trace_kind::none, "", GOES_ON, read_past::other_sender, false, false, false, outcome::go_on},
    {step_end::wrong_question, trace_kind::dump, ";; wrong query name:\n", GOES_ON, read_past::other_question, false, false, false, outcome::go_on},
};
// clang-format on

constexpr bool rows_in_order() {
    int i = 0;
    for (const step_row &row : STEP_TABLE)
        if (static_cast<int>(row.step) != i++) return false;
    return true;
}
static_assert(rows_in_order(), "one row per step, in the order of step_end");

void dump_message(const char *heading, const std::uint8_t *msg, int len) {
    os_error_guard keep;
    std::fputs(heading, stdout);
    print_message(msg, len, stdout);
}

// Out of line: a lookup without the trace pays only for the test of its switch.
[[gnu::noinline]] void write_trace(const call_state &call, int n, const step_row &row, int code,
                                   int size) {
    const lookup_context &cx = call.cx;
    const server_address &server = cx.config.servers[n];
    switch (row.trace) {
    case trace_kind::none:
        break;
    case trace_kind::error:
        trace_print_to(cx, stderr, "res_send: %s: %s\n", row.text, os_error_text(code));
        break;
    case trace_kind::error_at:
        trace_print_to(cx, stderr, "res_send: %s ([%s].%u): %s\n", row.text, os_ntoa(server.addr),
                       static_cast<unsigned>(wire_get16(server.port)), os_error_text(code));
        break;
    case trace_kind::line:
        trace_print(cx, "%s", row.text);
        break;
    case trace_kind::line_size:
        trace_print(cx, row.text, size);
        break;
    case trace_kind::dump:
        trace_dump(cx, row.text, call.answer, size, call.answer_size);
        break;
    }
}

} // namespace

void exchange_close(call_state &call) {
    if (call.socket != OS_NO_SOCKET) os_close(call.socket);
    call.socket = OS_NO_SOCKET;
    call.stream_connected = false;
}

void trace_dump(const lookup_context &cx, const char *heading, const std::uint8_t *msg, int len,
                int size) {
    if (trace_on(cx)) dump_message(heading, msg, len < size ? len : size);
}

outcome end_step(call_state &call, int n, step_end step, int code, int size) {
    const step_row &row = STEP_TABLE[static_cast<int>(step)];
    if (trace_on(call.cx)) write_trace(call, n, row, code, size);
    if (row.counted != read_past::none) {
        report_read_past(call.row, row.counted);
        return row.then;
    }
    if (row.ends == DNSSTUB_OUTCOME_ANSWERED) {
        const bool authoritative = (call.answer[FLAGS_OFFSET] & FLAG_AA) != 0;
        report_reply(call.row, call.search, header_rcode(call.answer), authoritative,
                     wire_get16(call.answer + ANCOUNT_OFFSET), size, size > call.answer_size);
        last_answer_authoritative.store(authoritative ? 1 : 0, std::memory_order_relaxed);
        call.result = size;
    } else if (row.ends != GOES_ON) {
        const int rcode = row.ends == DNSSTUB_OUTCOME_REJECTED ? header_rcode(call.answer) : -1;
        report_attempt_end(call.row, row.ends, code, size, rcode);
    }
    if (row.mark_bad) call.bad_servers |= 1u << n;
    if (row.keep_code) call.stream_error = code;
    if (row.reached) call.reached_server = true;
    outcome then = row.then;
    if (then == outcome::reconnect && call.reset_retried) then = outcome::next_server;
    if (then == outcome::reconnect) call.reset_retried = true;
    if (then == outcome::same_server) call.use_stream = true;
    // The one socket of an attempt ends with it; a call that gives up closes its own.
    if (then != outcome::abort) exchange_close(call);
    return then;
}

} // namespace dnsstub
