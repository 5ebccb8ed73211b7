// print_message on arbitrary messages into /dev/null. The message ends its heap block,
// so ASan sees any read past msg + len; the printer must not write into the message.
#include "fuzz_support.h"

#include "debug/debug.h"
#include "frame/frame.h"

#include <vector>

using namespace dnsstub;

namespace {

constexpr std::size_t HEADER_SIZE = 12;
std::FILE *null_stream;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    null_stream = std::fopen("/dev/null", "w");
    if (null_stream == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Callers never pass less than a header; an exchange reply is at most 65535 bytes.
    if (size < HEADER_SIZE || size > 65535) return 0;
    fuzz::tail_buffer msg(data, size);
    print_message(msg.data(), static_cast<int>(size), null_stream);
    FUZZ_CHECK(std::memcmp(msg.data(), data, size) == 0, "the message was changed");
    // The printers keep static result buffers: a second dump must not trip over them.
    print_message(msg.data(), static_cast<int>(size), null_stream);
    return 0;
}
