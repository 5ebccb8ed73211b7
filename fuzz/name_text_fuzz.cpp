// name_text_to_wire and name_compress on arbitrary text, into heap blocks of exactly the
// output size each is given (1-512 bytes: below, at and past the 255-byte limit and the
// in-place write of name_compress). Both must agree with a plain reading of the rules,
// succeed exactly when the name and its free byte fit, and a name they write must come
// back through name_expand as text that encodes to the same bytes.
#include "fuzz_support.h"
#include "name_model.h"

#include "platform/platform.h"
#include "support/name_readers.h"
#include "wire/wire.h"

#include <string>
#include <vector>

using namespace dnsstub;

namespace {

constexpr std::size_t CONTROL_BYTES = 4; // outsize (2 bytes), dstsize (2 bytes)
constexpr int SIZE_SPAN = 512;

using bytes = std::vector<std::uint8_t>;

void check_refused(int result, const char *what, const char *text) {
    FUZZ_CHECK(result == -1, "%s(\"%s\") gave %d, expected a refusal", what, text, result);
    FUZZ_CHECK(os_get_error() == WSAEMSGSIZE, "%s refusal left code %d", what, os_get_error());
}

void check_written(int result, const bytes &want, fuzz::tail_buffer &out, const char *what,
                   const char *text) {
    FUZZ_CHECK(result == static_cast<int>(want.size()), "%s(\"%s\") gave %d, expected %zu", what,
               text, result, want.size());
    FUZZ_CHECK(std::memcmp(out.data(), want.data(), want.size()) == 0,
               "%s(\"%s\") wrote other bytes", what, text);
}

// The wire form read back as text, and that text encoded again.
void check_round_trip(const bytes &wire, const char *text) {
    char back[NAME_TEXT_SIZE];
    const int used =
        name_expand(wire.data(), wire.data() + wire.size(), wire.data(), back, NAME_TEXT_SIZE);
    FUZZ_CHECK(used == static_cast<int>(wire.size()), "expanding \"%s\" used %d of %zu bytes", text,
               used, wire.size());
    fuzz::tail_text again(reinterpret_cast<const std::uint8_t *>(back), std::strlen(back));
    fuzz::tail_buffer out(nullptr, NAME_WIRE_MAX);
    const int n = name_text_to_wire(again.c_str(), out.data(), NAME_WIRE_MAX);
    FUZZ_CHECK(n == static_cast<int>(wire.size()) &&
                   std::memcmp(out.data(), wire.data(), wire.size()) == 0,
               "\"%s\" read back as \"%s\", which encodes differently (%d)", text, back, n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < CONTROL_BYTES) return 0;
    const int outsize = wire_get16(data) % SIZE_SPAN + 1;
    const int dstsize = wire_get16(data + 2) % SIZE_SPAN + 1;
    fuzz::tail_text text(data + CONTROL_BYTES, size - CONTROL_BYTES);
    const auto want = fuzz::model_text_to_wire(text.c_str());

    fuzz::tail_buffer out(nullptr, static_cast<std::size_t>(outsize));
    os_set_error(0);
    const int r = name_text_to_wire(text.c_str(), out.data(), outsize);
    if (want && want->size() <= static_cast<std::size_t>(outsize))
        check_written(r, *want, out, "name_text_to_wire", text.c_str());
    else
        check_refused(r, "name_text_to_wire", text.c_str());

    fuzz::tail_buffer dst(nullptr, static_cast<std::size_t>(dstsize));
    os_set_error(0);
    const int c = name_compress(text.c_str(), dst.data(), dstsize);
    // One byte of dst stays free after the name.
    if (want && want->size() < static_cast<std::size_t>(dstsize))
        check_written(c, *want, dst, "name_compress", text.c_str());
    else
        check_refused(c, "name_compress", text.c_str());

    if (want) check_round_trip(*want, text.c_str());
    return 0;
}
