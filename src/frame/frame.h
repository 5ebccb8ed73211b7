// The library frame: the one resolver state, its initialisation and options, each
// thread's own storage, the event-log reporter and the trace primitives every subsystem
// writes through.
#pragma once

#include "frame/lookup_report.h"
#include "frame/random_pool.h"
#include "platform/platform.h"

#include "dnsstub.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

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
    const char *options = nullptr; // the RES_OPTIONS text applied, with its source
    const char *source = nullptr;
    bool debug_before = false;
    bool startup_failed = false;
    int startup_error = 0;
    void write() const;
};

// res_init's steps applied to `rs`, which the caller publishes (holding the lock) or keeps
// for one lookup. `later` gets what to write after the lock is released. `locked` says
// whether the caller holds the configuration lock.
int res_init_apply(resolver_record &rs, config_trace &later, bool locked);

// ---- Per-thread storage ----------------------------------------------------------------
// What one thread's lookups keep between calls, every subsystem's part in one record, so
// lookups on several threads share none of it. A result stays valid until the same
// thread's next lookup.

constexpr int HOST_ENTRY_LIST_SLOTS = DNSSTUB_ENTRY_ADDRESS_MAX + 1; // and the terminating null
constexpr int HOST_ENTRY_TEXT_SIZE = DNSSTUB_ENTRY_TEXT_SIZE;
constexpr int HOST_ENTRY_ADDRESS_SIZE = 16;
constexpr int HOST_ALIAS_RESULT_SIZE = 1025;
constexpr int HOSTS_PATH_SIZE = 260; // the Windows path limit

// The results of the debug formatters (src/debug), one buffer each.
struct formatter_texts {
    char number[20];
    char duration[40];
    char date[16];
    char loc_size[12];
    char nsap[768];
    char wks_service[20];
    char wks_protocol[20];
};

// What one lookup works on, handed down by reference from the export that started it:
// the configuration copied as it starts, with the trace switch in its options; the host
// entry and its storage; the host-alias result and the hosts file being read; the report.
struct lookup_context {
    resolver_record config{};
    // The generation of the published configuration `config` is a whole copy of, plus 1;
    // 0 when it is none (not copied yet, being copied, or initialised by this thread).
    std::uint32_t config_stamp = 0;
    // The entry every lookup returns, overwritten by the next; the text area and the
    // address buffer are 4-byte aligned.
    dnsstub_hostent host_entry{};
    char *host_entry_aliases[HOST_ENTRY_LIST_SLOTS]{};
    char *host_entry_addrs[HOST_ENTRY_LIST_SLOTS]{};
    alignas(4) char host_entry_text[HOST_ENTRY_TEXT_SIZE]{};
    alignas(4) char host_entry_address[HOST_ENTRY_ADDRESS_SIZE]{};
    char host_alias_result[HOST_ALIAS_RESULT_SIZE]{};
    os_text_file hosts_file{};
    // The hosts file's path, expanded here until the process keeps one.
    char hosts_path[HOSTS_PATH_SIZE]{};
    // What the thread's last lookup did (frame/lookup_report.h).
    lookup_report report{};
    // Where the thread's query ids and letter cases come from; kept from lookup to lookup.
    random_pool random{};
};

inline bool trace_on(const lookup_context &cx) { return (cx.config.options & RESOPT_DEBUG) != 0; }

struct thread_record {
    bool constructed = false;
    lookup_context lookup{};
    formatter_texts formatter{};
};
static_assert(sizeof(thread_record) <= OS_THREAD_BLOCK_SIZE, "the record fits a thread block");
static_assert(alignof(thread_record) <= alignof(std::max_align_t));

// The record in a thread block met for the first time, or, when the platform could make
// no block, one spare record of the process (lookups refuse to start then).
thread_record &prepare_thread_record(void *block);

// The calling thread's record.
inline thread_record &this_thread() {
    void *block = os_thread_block();
    if (block != nullptr && static_cast<thread_record *>(block)->constructed)
        return *static_cast<thread_record *>(block);
    return prepare_thread_record(block);
}

// One lookup on this thread, from its start to its end. Each scope initialises the
// resolver when needed and copies the published configuration, so a configuration call
// made meanwhile affects only lookups that start after it, and nothing of a lookup left
// by a non-local jump reaches the next.
class lookup_scope {
  public:
    lookup_scope();
    lookup_scope(const lookup_scope &) = delete;
    lookup_scope &operator=(const lookup_scope &) = delete;
    // False when the resolver could not be initialised or the thread's storage made.
    bool started() const { return started_; }
    // The lookup's context; only while started().
    lookup_context &context() const { return record_->lookup; }

  private:
    thread_record *record_ = nullptr;
    bool started_ = false;
};

// Test seam: the calling thread's context with the configuration copied afresh (the
// resolver initialised first when needed), as a lookup starting now would see
// it; the rest of the context is left as it was.
lookup_context &test_lookup_context();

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
// The same to standard output whatever the options say, for a trace replayed after the
// configuration lock (res_setoptions_trace).
void trace_write(const char *format, ...) DNSSTUB_PRINTF(1, 2);

} // namespace dnsstub
