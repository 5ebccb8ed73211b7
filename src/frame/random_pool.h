// Each thread's random bytes: drawn from the system's source in blocks and handed out a
// few at a time, so a query id costs no system call.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <cstring>

namespace dnsstub {

constexpr int RANDOM_POOL_SIZE = 512;

struct random_pool {
    std::uint32_t generation; // the process's number when the bytes came (0: never filled)
    std::int32_t taken;       // bytes handed out
    bool source_failed;       // the last draw found no random source
    std::uint8_t bytes[RANDOM_POOL_SIZE];
};

// The draw below when the pool must be refilled first, or `size` is above its size.
bool random_draw_refilled(random_pool &pool, void *dst, int size);

// Writes `size` bytes that no earlier draw gave, on this thread or in the process this one
// was copied from. False, with the last-error slot set and source_failed, when the source
// gives nothing.
inline bool random_draw(random_pool &pool, void *dst, int size) {
    // A copy of the process drops every byte its original drew.
    if (pool.generation != os_process_generation() || size > RANDOM_POOL_SIZE - pool.taken)
        return random_draw_refilled(pool, dst, size);
    std::memcpy(dst, pool.bytes + pool.taken, static_cast<std::size_t>(size));
    pool.taken += size;
    pool.source_failed = false;
    return true;
}

} // namespace dnsstub
