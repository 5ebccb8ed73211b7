// The resolver state and the exports that fill it.
#include "frame/frame.h"

#include "dnsstub.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace dnsstub {

std::atomic<std::int32_t> last_answer_authoritative{1};

static_assert(sizeof(server_address) * MAX_SERVERS == 96, "six 16-byte server slots");

namespace {

server_address server_slot(const std::uint8_t addr[4]) {
    server_address slot{};
    slot.family = OS_AF_INET;
    // High byte first, the network order: port 53 is stored as 0, 53.
    slot.port[0] = DNS_PORT >> 8;
    slot.port[1] = DNS_PORT & 0xFF;
    std::memcpy(slot.addr, addr, 4);
    return slot;
}

// The published configuration: a small ring of whole copies and the generation of the
// newest. A configuration call writes the slot after the newest and then names it, so
// the slot lookups read is never written while the ring turns less than once under
// them; a reader checks the slot's stamp after its copy and takes another on a change.
// A writer that dies half-way leaves its slot unnamed and the newest one whole.
constexpr int SETTINGS_WORDS = sizeof(resolver_record) / sizeof(std::uint32_t);
static_assert(sizeof(resolver_record) % sizeof(std::uint32_t) == 0, "copied word by word");
constexpr int SETTINGS_SLOTS = 4;
constexpr std::uint32_t SLOT_BEING_WRITTEN = 0xFFFFFFFF;

struct settings_slot {
    std::atomic<std::uint32_t> stamp; // the generation held, or SLOT_BEING_WRITTEN
    std::atomic<std::uint32_t> words[SETTINGS_WORDS];
};

// Generation 0 in slot 0: every field zero, as loaded.
settings_slot settings_ring[SETTINGS_SLOTS]{};
std::atomic<std::uint32_t> settings_generation{0};

} // namespace

resolver_record settings_snapshot() {
    std::uint32_t generation;
    return settings_snapshot(generation);
}

std::uint32_t settings_generation_now() {
    return settings_generation.load(std::memory_order_acquire);
}

resolver_record settings_snapshot(std::uint32_t &generation) {
    std::uint32_t words[SETTINGS_WORDS];
    for (;;) {
        generation = settings_generation.load(std::memory_order_acquire);
        const settings_slot &slot = settings_ring[generation % SETTINGS_SLOTS];
        if (slot.stamp.load(std::memory_order_acquire) != generation) continue;
        // Acquire loads: a word of a writer that has since taken the slot orders the
        // stamp check after the writer's mark.
        for (int i = 0; i < SETTINGS_WORDS; ++i)
            words[i] = slot.words[i].load(std::memory_order_acquire);
        if (slot.stamp.load(std::memory_order_relaxed) == generation) break;
    }
    resolver_record rs;
    std::memcpy(&rs, words, sizeof rs);
    return rs;
}

void settings_publish(const resolver_record &next) {
    std::uint32_t words[SETTINGS_WORDS];
    std::memcpy(words, &next, sizeof words);
    std::uint32_t generation = settings_generation.load(std::memory_order_relaxed) + 1;
    if (generation == SLOT_BEING_WRITTEN) generation = 0;
    settings_slot &slot = settings_ring[generation % SETTINGS_SLOTS];
    slot.stamp.store(SLOT_BEING_WRITTEN, std::memory_order_relaxed);
    // Release stores: no word lands before the mark.
    for (int i = 0; i < SETTINGS_WORDS; ++i)
        slot.words[i].store(words[i], std::memory_order_release);
    slot.stamp.store(generation, std::memory_order_release);
    settings_generation.store(generation, std::memory_order_release);
}

void config_trace::write() const {
    if (startup_failed) {
        // The %m in the message reads the current error code, so the saved one is put back first;
        // it is set again afterwards because logging may change it and the caller should find the
        // startup error.
        os_set_error(startup_error);
        log_message(3, "No useable winsock.dll: %m");
        os_set_error(startup_error);
    }
    if (options != nullptr) res_setoptions_trace(options, source, debug_before);
}

int res_init_apply(resolver_record &rs, config_trace &later, bool locked) {
    if (os_net_startup() != 0) {
        later.startup_failed = true;
        later.startup_error = os_get_error();
        return -1;
    }
    if (rs.retransmit_seconds == 0) rs.retransmit_seconds = 4;
    if (rs.retry_count == 0) rs.retry_count = 1;
    if ((rs.options & RESOPT_INIT) == 0) rs.options = RESOPT_RECURS;
    static constexpr std::uint8_t any[4] = {0, 0, 0, 0};
    rs.servers[0] = server_slot(any);
    rs.server_count = 1;
    rs.ndots = 1;
    // A set-user-id host must not take its options from the user who started it.
    const bool elevated = os_elevated();
    const char *options =
        elevated ? nullptr
                 : os_getenv("RES_OPTIONS", later.options_text, sizeof later.options_text);
    if (options == nullptr && locked && !elevated) {
        // Longer than the call's buffer: the system allows 32,767 characters, more than a
        // thread's stack should give. A buffer of the call's own from the heap (a rare
        // value, read once a process at most on a lookup's road), so its trace too waits
        // for the lock to go.
        const int size = os_getenv_size("RES_OPTIONS");
        if (size > OS_ENV_VALUE_SIZE && size <= OS_ENV_VALUE_MAX_SIZE)
            later.long_text = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
        if (later.long_text != nullptr) options = os_getenv("RES_OPTIONS", later.long_text, size);
    }
    if (options != nullptr) {
        later.options = options;
        later.source = "env";
        later.debug_before = (rs.options & RESOPT_DEBUG) != 0;
        res_setoptions_apply(rs, options);
    }
    rs.options |= RESOPT_INIT;
    return 0;
}

extern "C" DNSSTUB_API int DNSSTUB_CALL res_init(void) DNSSTUB_NOTHROW {
    os_cancel_hold whole_call;
    config_trace later;
    int rc;
    {
        os_config_guard locked;
        resolver_record rs = settings_snapshot();
        rc = res_init_apply(rs, later, true);
        if (rc == 0) settings_publish(rs);
    }
    later.write();
    return rc;
}

extern "C" DNSSTUB_API void DNSSTUB_CALL res_config(int retransmit_seconds, int retry_count) {
    os_config_guard locked;
    resolver_record rs = settings_snapshot();
    rs.retransmit_seconds = retransmit_seconds;
    rs.retry_count = retry_count;
    settings_publish(rs);
}

extern "C" DNSSTUB_API int DNSSTUB_CALL res_addnameserver(const struct in_addr *address) {
    os_config_guard locked;
    resolver_record rs = settings_snapshot();
    if (rs.server_count > MAX_SERVERS || address == nullptr) return -1;
    if (rs.server_count == 0) rs.server_count = 1;
    std::uint8_t addr[4];
    std::memcpy(addr, address, 4);
    const int servers = configured_servers(rs);
    for (int i = 0; i < servers; ++i)
        if (std::memcmp(rs.servers[i].addr, addr, 4) == 0) return 0;
    rs.servers[servers] = server_slot(addr);
    ++rs.server_count;
    settings_publish(rs);
    return 0;
}

extern "C" DNSSTUB_API int DNSSTUB_CALL IsAuthoritativeAnswer(void) {
    return last_answer_authoritative.load(std::memory_order_relaxed);
}

} // namespace dnsstub
