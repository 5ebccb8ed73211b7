// Seams for tests, not exported: a replacement event-log sink, a failing network
// start-up, a thread open type that cannot be set and a missing random source. Both
// backends honour them.
#pragma once

#include "platform/platform.h"

namespace dnsstub {

struct os_event_sink {
    os_event_source (*register_source)(const char *name);
    bool (*report)(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                   const char **strings);
    void (*deregister)(os_event_source source);
};

// Routes the event-log calls to `sink`; null puts the platform's own back.
void os_test_set_event_sink(const os_event_sink *sink);

// With a code other than 0, os_net_startup fails with it; 0 restores normal start-up.
void os_test_fail_net_startup(int code);
// With a code other than 0, os_set_stream_open_type fails with it; 0 restores it.
void os_test_fail_stream_open_type(int code);

// With a code other than 0, os_random_bytes fails with it, as a system without a random
// source would; 0 gives the source back.
void os_test_fail_random(int code);

} // namespace dnsstub
