// Test support: the name readings at a pointer, on top of the library's reader.
#include "support/name_readers.h"

#include "platform/platform.h"
#include "wire/wire.h"

namespace dnsstub {

namespace {

template <typename Take>
int read_at(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src, Take take) {
    if (msg == nullptr || eom == nullptr || src == nullptr || src < msg || eom < msg) {
        os_set_error(WSAEMSGSIZE);
        return -1;
    }
    // The reader gets the whole message with src as an offset, because a compression pointer
    // counts from the message's first byte.
    wire_reader r = wire_read(msg, eom - msg, src - msg);
    if (!take(r)) {
        os_set_error(WSAEMSGSIZE);
        return -1;
    }
    return static_cast<int>(r.pos - (src - msg));
}

} // namespace

int name_expand(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                char *dst, int dstsize) {
    return read_at(msg, eom, src, [&](wire_reader &r) { return wire_take_name(r, dst, dstsize); });
}

int name_unpack(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                std::uint8_t *out, int outsize) {
    return read_at(msg, eom, src,
                   [&](wire_reader &r) { return wire_take_name_wire(r, out, outsize); });
}

} // namespace dnsstub
