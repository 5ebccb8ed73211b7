// The library frame: the one resolver state, its initialisation and options, the
// event-log reporter and the trace primitives every subsystem writes through.
#pragma once

#include "platform/platform.h"

#include "dnsstub.h"

#include <cstdint>
#include <cstdio>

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

// The formats below are checked as the C runtime's printf reads them: on mingw its C99
// printf, which the Microsoft runtime's lacks (%m among others).
#if defined(__MINGW32__)
#define DNSSTUB_PRINTF(format_at, args_at) __attribute__((format(gnu_printf, format_at, args_at)))
#elif defined(__GNUC__)
#define DNSSTUB_PRINTF(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define DNSSTUB_PRINTF(format_at, args_at)
#endif

// Reports one event-log record; %m stands for "error code = " and the last-error code.
// Priorities 0-3 give error events, 4 warnings, 5-7 information; others report nothing.
void log_message(int priority, const char *format, ...) DNSSTUB_PRINTF(2, 3);

// printf to standard output while debug is on, the last-error code kept: every trace
// line goes through here. On a lookup's way, and where the arguments cost something to
// make, the caller tests trace_on() first: even a call that prints nothing sets up the
// variadic frame.
void trace_print(const char *format, ...) DNSSTUB_PRINTF(1, 2);
// The same to `stream`: the exchange writes its error lines to standard error.
void trace_print_to(std::FILE *stream, const char *format, ...) DNSSTUB_PRINTF(2, 3);

// The library's gettimeofday: seconds since 1970 (low 32 bits) and microseconds, whose
// resolution is the platform clock's millisecond. Always 0.
struct time_of_day {
    std::uint32_t seconds;
    std::uint32_t microseconds;
};
int gettimeofday(time_of_day &now);
