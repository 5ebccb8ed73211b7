// The configuration a lookup works on: the published record copied as it starts, and
// HOSTALIASES, read once for the lookup.
#include "frame/frame.h"

#include <atomic>
#include <cstring>

namespace dnsstub {

bool copy_for_lookup(lookup_context &cx) {
    cx.host_aliases_read = false;
    // Only this function writes the copy: while nothing was published since, the thread's
    // last copy is the configuration still.
    if (cx.config_stamp != 0 && cx.config_stamp == settings_generation_now() + 1) return true;
    // A jump out of a signal handler half-way through the copy leaves it unnamed.
    cx.config_stamp = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // No lock is waited for: when another thread holds it (configuring, or dead while it
    // did), the lookup initialises a copy of its own.
    std::uint32_t generation;
    cx.config = settings_snapshot(generation);
    if (cx.config.options & RESOPT_INIT) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        cx.config_stamp = generation + 1;
        return true;
    }
    config_trace later;
    bool ready;
    if (os_config_trylock()) {
        cx.config = settings_snapshot();
        ready = (cx.config.options & RESOPT_INIT) != 0;
        if (!ready && res_init_apply(cx.config, later, true) == 0) {
            settings_publish(cx.config);
            ready = true;
        }
        os_config_unlock();
    } else {
        ready = res_init_apply(cx.config, later, false) == 0;
    }
    later.write();
    return ready;
}

const char *lookup_host_aliases(lookup_context &cx) {
    if (!cx.host_aliases_read) {
        // A privileged host would read any file the user names with its own rights.
        const char *path = os_elevated()
                               ? nullptr
                               : os_getenv("HOSTALIASES", cx.host_aliases, sizeof cx.host_aliases);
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
