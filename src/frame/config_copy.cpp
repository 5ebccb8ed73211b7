// The configuration a lookup works on: copied from the process-wide record as it starts,
// and HOSTALIASES, read once for the lookup.
#include "frame/frame.h"

#include <cstring>

namespace dnsstub {

namespace {

// Everything a lookup reads of the configuration; ndots is only shown by res_setoptions.
void copy_settings(resolver_record &to) {
    const resolver_record &from = resolver_settings;
    to.retransmit_seconds = from.retransmit_seconds;
    to.retry_count = from.retry_count;
    to.options = from.options;
    to.server_count = from.server_count;
    std::memcpy(to.servers, from.servers, sizeof to.servers);
}

} // namespace

bool copy_for_lookup(lookup_context &cx) {
    config_trace later;
    bool ready;
    {
        os_config_guard locked;
        ready = (resolver_settings.options & RESOPT_INIT) != 0 || res_init_nolock(later) == 0;
        if (ready) copy_settings(cx.config);
    }
    later.write();
    cx.host_aliases_read = false;
    return ready;
}

const char *lookup_host_aliases(lookup_context &cx) {
    if (!cx.host_aliases_read) {
        const char *path = os_getenv("HOSTALIASES", cx.host_aliases, sizeof cx.host_aliases);
        if (path == nullptr) {
            cx.host_aliases[0] = '\0';
        } else if (path != cx.host_aliases) {
            // os_getenv returned it in fewer than sizeof host_aliases bytes.
            std::strcpy(cx.host_aliases, path);
        }
        cx.host_aliases_read = true;
    }
    return cx.host_aliases;
}

} // namespace dnsstub
