// Each thread's random bytes: drawn from the system's source in blocks and handed out a
// few at a time, so a query id costs no system call.
#pragma once

#include <cstdint>

namespace dnsstub {

constexpr int RANDOM_POOL_SIZE = 512;

struct random_pool {
    std::uint32_t generation; // the process's number when the bytes came (0: never filled)
    std::int32_t taken;       // bytes handed out
    bool source_failed;       // the last draw found no random source
    std::uint8_t bytes[RANDOM_POOL_SIZE];
};

// Writes `size` bytes that no earlier draw gave, on this thread or in the process this one
// was copied from. False, with the last-error slot set and source_failed, when the source
// gives nothing.
bool random_draw(random_pool &pool, void *dst, int size);

} // namespace dnsstub
