// Placeholder until the codec lands.
#include "wire/wire.h"
#include "platform/platform.h"

int name_text_to_wire(const char *, std::uint8_t *, int) { return -1; }
int name_unpack(const std::uint8_t *, const std::uint8_t *, const std::uint8_t *, std::uint8_t *,
                int) {
    return -1;
}
int name_wire_to_text(const std::uint8_t *, char *, int) { return -1; }
int name_expand(const std::uint8_t *, const std::uint8_t *, const std::uint8_t *, char *, int) {
    os_set_error(WSAEMSGSIZE);
    return -1;
}
int name_compress(const char *, std::uint8_t *, int, const std::uint8_t **, const std::uint8_t **) {
    os_set_error(WSAEMSGSIZE);
    return -1;
}
