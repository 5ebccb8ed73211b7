// The library frame: the one resolver state, its initialisation and options, the
// event-log reporter and the trace primitives every subsystem writes through.
#pragma once

#include "platform/platform.h"

#include "dnsstub.h"

#include <cstdint>

enum : std::uint32_t {
    RESOPT_INIT = 0x1,
    RESOPT_DEBUG = 0x2,
    RESOPT_RECURS = 0x40,
    RESOPT_INET6 = 0x2000,
};

constexpr int MAX_SERVERS = 6;
constexpr std::uint16_t DNS_PORT = 53;

struct resolver_record {
    std::int32_t retransmit_seconds;
    std::int32_t retry_count;
    std::uint32_t options;
    std::int32_t server_count; // configured servers + 1; 0 before the first init
    server_address servers[MAX_SERVERS];
    std::uint16_t next_query_id;
    unsigned ndots : 4;
};

extern resolver_record resolver_state;

// 1 at load; the exchange writes the AA bit of every reply it accepts.
extern std::int32_t last_answer_authoritative;

// Runs res_init while the state is not initialised: 0, or -1 when that fails.
int res_init_if_needed();

// Parses an options string ("debug", "inet6", "ndots:N"); `source` names it in the trace.
void res_setoptions(const char *options_text, const char *source);

inline bool trace_on() { return (resolver_state.options & RESOPT_DEBUG) != 0; }

// Reports one event-log record; %m stands for "error code = " and the last-error code.
// Priorities 0-3 give error events, 4 warnings, 5-7 information; others report nothing.
void log_message(int priority, const char *format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3))) // the C99 printf of the Microsoft runtime has no %m
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// One trace line with one integer, while debug is on; the last-error code is kept.
void trace_print(const char *format, int value);

// The library's gettimeofday: seconds since 1970 (low 32 bits) and microseconds, whose
// resolution is the platform clock's millisecond. Always 0.
struct time_of_day {
    std::uint32_t seconds;
    std::uint32_t microseconds;
};
int gettimeofday(time_of_day &now);
