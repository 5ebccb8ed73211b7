// Inside the message exchange: the state of one res_send call and the one way each step
// of an attempt ends (exchange_steps.cpp), which send.cpp dispatches to.
#pragma once

#include "frame/frame.h"

#include <cstdint>

namespace dnsstub {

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
    report_search &search; // the report's search this exchange is for
    report_attempt *row;   // the report's row of the attempt being made, or null
};

// go_on: the step succeeded, or a message was read past, and the attempt continues;
// same_server: the attempt starts over at the same slot by TCP after a truncated reply;
// reconnect: the one reconnection after a reset, still within the TCP attempt's time;
// stopped: the host shut the network down under the call; nothing more can be sent.
enum class outcome { go_on, next_server, same_server, reconnect, accepted, abort, stopped };

// Every way a step of an attempt ends, and every message read past.
enum class step_end : std::uint8_t {
    // No socket: the call gives up.
    udp_socket_failed,
    tcp_socket_failed,
    open_type_failed,
    // UDP.
    sendto_failed,
    wait_failed,
    timed_out,
    oversized,
    nothing_listening,
    recvfrom_failed,
    undersized,
    rejected,
    truncated,
    // TCP.
    connect_refused,
    connect_failed,
    write_failed,
    prefix_closed,
    prefix_reset,
    prefix_timed_out,
    prefix_failed,
    message_cut,
    stream_undersized,
    // Either.
    accepted,
    network_stopped, // the host stopped Winsock: whatever the step met, no server is blamed
    // Read past; the attempt goes on.
    stale,
    stream_stale,
    other_sender,
    wrong_question,
};

void exchange_close(call_state &call);

// The end of a step at server slot n: the trace line, the report's row and the server
// marked bad, as the step's row says; `code` is the step's error code, `size` the length
// of the message it read (the reply's, for `accepted`).
outcome end_step(call_state &call, int n, step_end step, int code = 0, int size = 0);

// A heading line and the message under it, while debug is on; len never passes size.
void trace_dump(const lookup_context &cx, const char *heading, const std::uint8_t *msg, int len,
                int size);

} // namespace dnsstub
