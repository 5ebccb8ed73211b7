// The library frame: the one resolver state, its initialisation and options, what one
// lookup works on (its configuration copy, the exchange's outcome, its report), the
// event-log reporter and the trace primitives every subsystem writes through. The thread
// record that holds a lookup's context beside the other layers' storage is put together
// above them all (lookup/thread_record.h).
#pragma once

#include "frame/lookup_report.h"
#include "frame/random_pool.h"
#include "platform/platform.h"

#include "dnsstub.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace dnsstub {

enum : std::uint32_t {
    RESOPT_INIT = 0x1,
    RESOPT_DEBUG = 0x2,
    RESOPT_RECURS = 0x40,
    RESOPT_INET6 = 0x2000,
    RESOPT_RANDOMCASE = 0x4000,
};

constexpr int MAX_SERVERS = 6;
constexpr std::uint16_t DNS_PORT = 53;

struct resolver_record {
    std::int32_t retransmit_seconds;
    std::int32_t retry_count;
    std::uint32_t options;
    std::int32_t server_count; // configured servers + 1; 0 before the first init
    server_address servers[MAX_SERVERS];
    unsigned ndots : 4;
};

// The servers configured in a record: server_count counts one more. At most MAX_SERVERS
// (res_addnameserver refuses another); -1 before the first initialisation.
inline int configured_servers(const resolver_record &r) { return r.server_count - 1; }

// The configuration as the last configuration call published it, copied without a lock:
// a thread that dies anywhere, inside a configuration call included, leaves every lookup
// able to take a whole copy.
resolver_record settings_snapshot();
// The same, with the generation of the copy: it names the copy as long as no later
// configuration call has published.
resolver_record settings_snapshot(std::uint32_t &generation);
// The generation of the newest published configuration.
std::uint32_t settings_generation_now();
// Publishes `next` whole for the lookups that start from now on. Only under the
// configuration lock, which orders the configuration calls among themselves.
void settings_publish(const resolver_record &next);

// 1 at load; the exchange writes the AA bit of every reply it accepts, on any thread.
extern std::atomic<std::int32_t> last_answer_authoritative;

// What a configuration call has to trace or log, kept while it holds the configuration
// lock and written once the lock is released: a slow standard output or system log then
// slows only the thread that writes.
struct config_trace {
    char options_text[OS_ENV_VALUE_SIZE];
    char *long_text = nullptr;     // a value too long for options_text, from the heap
    const char *options = nullptr; // the RES_OPTIONS text applied, with its source
    const char *source = nullptr;
    bool debug_before = false;
    bool startup_failed = false;
    int startup_error = 0;
    void write() const;
    config_trace() = default;
    config_trace(const config_trace &) = delete;
    config_trace &operator=(const config_trace &) = delete;
    ~config_trace() { std::free(long_text); }
};

// res_init's steps applied to `rs`, which the caller publishes (holding the lock) or keeps
// for one lookup. `later` gets what to write after the lock is released. `locked` says
// whether the caller holds the configuration lock.
int res_init_apply(resolver_record &rs, config_trace &later, bool locked);

// ---- What one lookup works on -----------------------------------------------------------

// What one lookup works on, handed down by reference from the export that started it:
// the configuration copied as it starts, with the trace switch in its options, and the
// host-alias file it names; the report. The layers' storage (the host entry, the alias
// result) is theirs, beside it in the thread record.
struct lookup_context {
    resolver_record config{};
    // The generation of the published configuration `config` is a whole copy of, plus 1;
    // 0 when it is none (not copied yet, being copied, or initialised by this thread).
    std::uint32_t config_stamp = 0;
    // HOSTALIASES, read once for the lookup when a name first needs it (lookup_host_aliases),
    // so every step of one lookup reads the same file; empty when unset.
    char host_aliases[OS_ENV_VALUE_SIZE]{};
    bool host_aliases_read = false;
    // What the thread's last lookup did (frame/lookup_report.h).
    lookup_report report{};
    // Where the thread's query ids and letter cases come from; kept from lookup to lookup.
    random_pool random{};
};

inline bool trace_on(const lookup_context &cx) { return (cx.config.options & RESOPT_DEBUG) != 0; }

// Starts a lookup's context: initialises the resolver when needed and copies the
// published configuration, so a configuration call made meanwhile affects only lookups
// that start after it; no lock is waited for. False when the initialisation fails.
bool copy_for_lookup(lookup_context &cx);

// The lookup's HOSTALIASES path ("" when unset): the environment is read the first time
// in a lookup, and the same text kept to its end.
const char *lookup_host_aliases(lookup_context &cx);

// Test seam: runs `change` on a copy of the configuration and publishes it, under the
// configuration lock.
template <class Change>
void test_change_settings(Change change) {
    os_config_guard locked;
    resolver_record rs = settings_snapshot();
    change(rs);
    settings_publish(rs);
}

// Test seam: the published configuration.
inline resolver_record test_settings_copy() { return settings_snapshot(); }

// Parses an options string ("debug", "inet6", "ndots:N") into `rs`, writing nothing.
void res_setoptions_apply(resolver_record &rs, const char *options_text);
// The same into the published configuration, under the configuration lock.
void res_setoptions(const char *options_text, const char *source);
// The trace the same string gives, for a caller that no longer holds the lock;
// `debug_before` says whether the trace was on before the string was applied.
void res_setoptions_trace(const char *options_text, const char *source, bool debug_before);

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

// printf to standard output while the lookup's trace is on, the last-error code kept:
// every trace line goes through here. Where the arguments cost something to make, the
// caller tests trace_on first: even a call that prints nothing sets up the variadic frame.
void trace_print(const lookup_context &cx, const char *format, ...) DNSSTUB_PRINTF(2, 3);
// The same to `stream`: the exchange writes its error lines to standard error.
void trace_print_to(const lookup_context &cx, std::FILE *stream, const char *format, ...)
    DNSSTUB_PRINTF(3, 4);
// The same to standard output whatever the options say: for a trace replayed after the
// configuration lock (res_setoptions_trace), or a caller that tested the options itself.
void trace_write(const char *format, ...) DNSSTUB_PRINTF(1, 2);

} // namespace dnsstub
