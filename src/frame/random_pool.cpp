// The thread's random bytes, refilled whole from the system's source.
#include "frame/random_pool.h"

#include "platform/platform.h"

#include <cstring>

namespace dnsstub {

bool random_draw(random_pool &pool, void *dst, int size) {
    if (size > RANDOM_POOL_SIZE) {
        pool.source_failed = !os_random_bytes(dst, size);
        return !pool.source_failed;
    }
    const std::uint32_t generation = os_process_generation();
    // A copy of the process drops every byte its original drew; a draw longer than what
    // is left drops the rest.
    if (pool.generation != generation || pool.taken > RANDOM_POOL_SIZE - size) {
        pool.generation = 0;
        if (!os_random_bytes(pool.bytes, RANDOM_POOL_SIZE)) {
            pool.source_failed = true;
            return false;
        }
        pool.generation = generation;
        pool.taken = 0;
    }
    std::memcpy(dst, pool.bytes + pool.taken, static_cast<std::size_t>(size));
    pool.taken += size;
    pool.source_failed = false;
    return true;
}

} // namespace dnsstub
