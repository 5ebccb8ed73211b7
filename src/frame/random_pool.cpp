// The thread's random bytes, refilled whole from the system's source.
#include "frame/random_pool.h"

namespace dnsstub {

bool random_draw_refilled(random_pool &pool, void *dst, int size) {
    if (size > RANDOM_POOL_SIZE) {
        pool.source_failed = !os_random_bytes(dst, size);
        return !pool.source_failed;
    }
    // What is left is dropped: too short for this draw, or drawn in another process.
    pool.generation = 0;
    pool.taken = RANDOM_POOL_SIZE;
    if (!os_random_bytes(pool.bytes, RANDOM_POOL_SIZE)) {
        pool.source_failed = true;
        return false;
    }
    pool.generation = os_process_generation();
    pool.taken = 0;
    return random_draw(pool, dst, size);
}

} // namespace dnsstub
