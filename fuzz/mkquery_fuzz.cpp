// res_mkquery on arbitrary names, classes, types and opcodes, into a heap block of
// exactly the buffer length given (0-1100 bytes). The message must be the header, the
// name as a plain reading of the rules encodes it and the low 16 bits of type and class,
// built exactly when it fits with one byte to spare after the name; a buffer of 12 or
// more bytes always gets the header.
#include "fuzz_support.h"
#include "name_model.h"

#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "wire/wire.h"

#include "dnsstub.h"

using namespace dnsstub;

namespace {

// opcode and debug (1 byte), class (2), type (2), buffer length (2)
constexpr std::size_t CONTROL_BYTES = 7;
constexpr int LENGTH_SPAN = 1101;
constexpr int HEADER = 12;
constexpr int FIXED = HEADER + 4;
constexpr std::uint8_t DEBUG_BIT = 0x80;

// Every header field but the id, which is random.
void check_header(const std::uint8_t *m, int opcode, int qdcount) {
    const int flags = ((opcode & 0x0F) << 3) | 0x01; // RD: res_init sets recursion
    FUZZ_CHECK(m[2] == flags && m[3] == 0, "flags %02x %02x, expected %02x 00", m[2], m[3], flags);
    FUZZ_CHECK(wire_get16(m + 4) == qdcount, "QDCOUNT %u, expected %d", wire_get16(m + 4), qdcount);
    for (int i = 6; i < HEADER; ++i)
        FUZZ_CHECK(m[i] == 0, "count byte %d is %02x", i, m[i]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    res_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < CONTROL_BYTES) return 0;
    const int opcode = data[0] & 0x7F; // the low four bits are written, the rest dropped
    if (data[0] & DEBUG_BIT)
        test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    else
        test_change_settings(
            [&](resolver_record &rs) { rs.options &= ~std::uint32_t{RESOPT_DEBUG}; });
    // Class and type carry bits above 16 as well, which must not reach the message.
    const int qclass = static_cast<int>(wire_get16(data + 1)) | ((data[0] & 0x3) << 16);
    const int qtype = static_cast<int>(wire_get16(data + 3)) | ((data[0] & 0xC) << 14);
    const int length = wire_get16(data + 5) % LENGTH_SPAN;
    fuzz::tail_text name(data + CONTROL_BYTES, size - CONTROL_BYTES);
    const auto wire = fuzz::model_text_to_wire(name.c_str());

    fuzz::tail_buffer buffer(nullptr, static_cast<std::size_t>(length));
    const int r = res_mkquery(test_lookup_context().config.options, test_lookup_context().random,
                              opcode, name.c_str(), qclass, qtype, buffer.data(), length);
    if (length < HEADER) {
        FUZZ_CHECK(r == -1, "a %d-byte buffer gave %d", length, r);
        return 0;
    }
    const bool fits = wire && static_cast<int>(wire->size()) + 1 <= length - FIXED;
    if (!fits) {
        FUZZ_CHECK(r == -1, "\"%s\" in %d bytes gave %d, expected a refusal", name.c_str(), length,
                   r);
        check_header(buffer.data(), opcode, 0);
        return 0;
    }
    const int n = static_cast<int>(wire->size());
    FUZZ_CHECK(r == FIXED + n, "\"%s\" in %d bytes gave %d, expected %d", name.c_str(), length, r,
               FIXED + n);
    check_header(buffer.data(), opcode, 1);
    const std::uint8_t *q = buffer.data() + HEADER;
    FUZZ_CHECK(std::memcmp(q, wire->data(), wire->size()) == 0, "\"%s\": other name bytes",
               name.c_str());
    FUZZ_CHECK(wire_get16(q + n) == (qtype & 0xFFFF) && wire_get16(q + n + 2) == (qclass & 0xFFFF),
               "type/class %u/%u, expected %d/%d", wire_get16(q + n), wire_get16(q + n + 2),
               qtype & 0xFFFF, qclass & 0xFFFF);
    return 0;
}
