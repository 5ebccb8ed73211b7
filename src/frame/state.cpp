// The resolver state and the exports that fill it.
#include "frame/frame.h"

#include "dnsstub.h"

#include <atomic>
#include <cstring>

namespace dnsstub {

resolver_record resolver_settings{};
std::atomic<std::int32_t> last_answer_authoritative{1};

static_assert(sizeof(server_address) * MAX_SERVERS == 96, "six 16-byte server slots");

namespace {

server_address server_slot(const std::uint8_t addr[4]) {
    server_address slot{};
    slot.family = OS_AF_INET;
    slot.port[0] = DNS_PORT >> 8;
    slot.port[1] = DNS_PORT & 0xFF;
    std::memcpy(slot.addr, addr, 4);
    return slot;
}

} // namespace

void config_trace::write() const {
    if (startup_failed) {
        os_set_error(startup_error);
        log_message(3, "No useable winsock.dll: %m");
        os_set_error(startup_error);
    }
    if (options != nullptr) res_setoptions_trace(options, source, debug_before);
}

int res_init_nolock(config_trace &later) {
    if (os_net_startup() != 0) {
        later.startup_failed = true;
        later.startup_error = os_get_error();
        return -1;
    }
    resolver_record &rs = resolver_settings;
    if (rs.retransmit_seconds == 0) rs.retransmit_seconds = 4;
    if (rs.retry_count == 0) rs.retry_count = 1;
    if ((rs.options & RESOPT_INIT) == 0) rs.options = RESOPT_RECURS;
    static constexpr std::uint8_t any[4] = {0, 0, 0, 0};
    rs.servers[0] = server_slot(any);
    rs.server_count = 1;
    rs.ndots = 1;
    if (const char *options =
            os_getenv("RES_OPTIONS", later.options_text, sizeof later.options_text)) {
        later.options = options;
        later.source = "env";
        later.debug_before = (rs.options & RESOPT_DEBUG) != 0;
        res_setoptions(options, "env");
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
        rc = res_init_nolock(later);
    }
    later.write();
    return rc;
}

extern "C" DNSSTUB_API void DNSSTUB_CALL res_config(int retransmit_seconds, int retry_count) {
    os_config_guard locked;
    resolver_settings.retransmit_seconds = retransmit_seconds;
    resolver_settings.retry_count = retry_count;
}

extern "C" DNSSTUB_API int DNSSTUB_CALL res_addnameserver(const struct in_addr *address) {
    os_config_guard locked;
    resolver_record &rs = resolver_settings;
    if (rs.server_count > MAX_SERVERS || address == nullptr) return -1;
    if (rs.server_count == 0) rs.server_count = 1;
    std::uint8_t addr[4];
    std::memcpy(addr, address, 4);
    const int servers = configured_servers(rs);
    for (int i = 0; i < servers; ++i)
        if (std::memcmp(rs.servers[i].addr, addr, 4) == 0) return 0;
    rs.servers[servers] = server_slot(addr);
    ++rs.server_count;
    return 0;
}

extern "C" DNSSTUB_API int DNSSTUB_CALL IsAuthoritativeAnswer(void) {
    return last_answer_authoritative.load(std::memory_order_relaxed);
}

} // namespace dnsstub
