// name_expand on arbitrary messages, from any offset, into buffers of any size. The
// message ends its heap block and dst is exactly dstsize bytes, so ASan sees a read past
// eom or a write past dst. A name that expands must come back the same through
// name_compress and a second name_expand.
#include "fuzz_support.h"

#include "platform/platform.h"
#include "support/name_readers.h"
#include "wire/wire.h"

using namespace dnsstub;

namespace {

constexpr std::size_t CONTROL_BYTES = 4; // src offset (2 bytes), dstsize (2 bytes)
constexpr int DSTSIZE_SPAN = 1100;       // a little past NAME_TEXT_SIZE
constexpr int REWRITE_SIZE = NAME_WIRE_MAX + 1;

bool printable_text(const char *text) {
    for (const char *p = text; *p; ++p)
        if (*p < 0x21 || *p > 0x7E) return false;
    return true;
}

// The text must encode and expand back unchanged: the text form is canonical.
void check_round_trip(const char *text) {
    std::uint8_t wire[REWRITE_SIZE];
    int n = name_compress(text, wire, REWRITE_SIZE);
    FUZZ_CHECK(n > 0 && n <= NAME_WIRE_MAX, "name_compress(\"%s\") gave %d", text, n);
    char again[NAME_TEXT_SIZE];
    int used = name_expand(wire, wire + n, wire, again, NAME_TEXT_SIZE);
    FUZZ_CHECK(used == n, "re-expanding \"%s\" used %d of %d bytes", text, used, n);
    FUZZ_CHECK(std::strcmp(again, text) == 0, "\"%s\" came back as \"%s\"", text, again);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < CONTROL_BYTES) return 0;
    fuzz::tail_buffer msg(data + CONTROL_BYTES, size - CONTROL_BYTES);
    // Any offset inside the message, and one past it (which must fail).
    std::size_t offset = wire_get16(data) % (msg.size() + 1);
    int dstsize = wire_get16(data + 2) % DSTSIZE_SPAN + 1;
    fuzz::tail_buffer dst(nullptr, static_cast<std::size_t>(dstsize));
    char *text = reinterpret_cast<char *>(dst.data());

    os_set_error(0);
    int used = name_expand(msg.data(), msg.end(), msg.data() + offset, text, dstsize);
    if (used < 0) {
        FUZZ_CHECK(used == -1, "result %d", used);
        FUZZ_CHECK(os_get_error() == WSAEMSGSIZE, "failure left code %d", os_get_error());
        return 0;
    }
    FUZZ_CHECK(offset < msg.size(), "a name expanded from eom (offset %zu)", offset);
    FUZZ_CHECK(used >= 1 && static_cast<std::size_t>(used) <= msg.size() - offset,
               "%d bytes used at offset %zu of %zu", used, offset, msg.size());
    std::size_t length = strnlen(text, static_cast<std::size_t>(dstsize));
    FUZZ_CHECK(length < static_cast<std::size_t>(dstsize), "text not terminated in dst");
    FUZZ_CHECK(printable_text(text), "text holds a byte outside 0x21-0x7E");
    // The wire form is at most 255 bytes; each byte prints as at most 4 characters.
    FUZZ_CHECK(length < NAME_TEXT_SIZE, "text of %zu characters", length);
    check_round_trip(text);
    return 0;
}
