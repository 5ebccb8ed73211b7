// The IPv4-mapped conversion of the host entry (the entry itself is in the lookup context).
#include "addr/addr.h"
#include "hosts/hosts.h"

#include <cstring>

namespace dnsstub {

namespace {

constexpr int MAPPED_ZERO_BYTES = 10;
constexpr int ALIGNMENT = 4;

// The gap to the next multiple of 4 within the area: 1 to 4 bytes, never 0.
int alignment_gap(const char *area, const char *position) {
    return ALIGNMENT - static_cast<int>((position - area) % ALIGNMENT);
}

} // namespace

void map_address_v6(const void *src, void *dst) {
    std::uint8_t v4[ADDR_V4_SIZE];
    std::memcpy(v4, src, ADDR_V4_SIZE); // before the write: src and dst may overlap
    auto *out = static_cast<std::uint8_t *>(dst);
    std::memset(out, 0, MAPPED_ZERO_BYTES);
    out[MAPPED_ZERO_BYTES] = 0xFF;
    out[MAPPED_ZERO_BYTES + 1] = 0xFF;
    std::memcpy(out + MAPPED_ZERO_BYTES + 2, v4, ADDR_V4_SIZE);
}

void map_entry_v6(host_entry_store &store, char *&position, int &free_count) {
    if (store.entry.h_addrtype != ADDR_FAMILY_V4 || store.entry.h_length != ADDR_V4_SIZE) return;
    store.entry.h_addrtype = ADDR_FAMILY_V6;
    store.entry.h_length = ADDR_V6_SIZE;
    const char *area_end = store.text + HOST_ENTRY_TEXT_SIZE;
    for (char **slot = store.entry.h_addr_list; *slot != nullptr; ++slot) {
        int gap = alignment_gap(store.text, position);
        // The free count is the caller's; the real room bounds it all the same.
        if (free_count < gap + ADDR_V6_SIZE || area_end - position < gap + ADDR_V6_SIZE) {
            *slot = nullptr;
            return;
        }
        position += gap;
        free_count -= gap;
        map_address_v6(*slot, position);
        *slot = position;
        position += ADDR_V6_SIZE;
        free_count -= ADDR_V6_SIZE;
    }
}

} // namespace dnsstub
