// The query builder: one standard query (RFC 1035 4.1) for a name, a class and a type.
#include "query/query.h"

#include "frame/frame.h"
#include "wire/wire.h"

#include <cstring>

namespace {

// The header, the type and the class: what a query holds besides its name.
constexpr int FIXED_SIZE = DNS_HEADER_SIZE + QUESTION_TAIL_SIZE;
// Room for the names of a message; a query's one name only ever finds the message start
// and the null after it.
constexpr int COMPRESSION_SLOTS = 20;

} // namespace

int res_mkquery(int opcode, const char *name, int qclass, int qtype, std::uint8_t *buffer,
                int buffer_length) {
    if (res_init_if_needed() != 0) {
        os_set_error_wsa(-1);
        return -1;
    }
    if (trace_on())
        trace_print(";; res_mkquery(%d, %s, %d, %d)\n", opcode, name ? name : "(null)", qclass,
                    qtype);
    if (buffer == nullptr || buffer_length < DNS_HEADER_SIZE || name == nullptr) return -1;
    std::memset(buffer, 0, DNS_HEADER_SIZE);

    // An id nobody can foresee from earlier ones: only the id and the source port keep a
    // forged reply out, so neither may follow a sequence.
    if (!os_random_bytes(buffer + ID_OFFSET, 2)) return -1;
    buffer[FLAGS_OFFSET] = static_cast<std::uint8_t>((opcode & OPCODE_MASK) << OPCODE_SHIFT);
    if (resolver_state.options & RESOPT_RECURS) buffer[FLAGS_OFFSET] |= FLAG_RD;
    if (buffer_length < FIXED_SIZE) return -1;

    // A single name per message: the table never holds an earlier one to point at.
    // Only the first two slots are ever read; the rest need no clearing.
    const std::uint8_t *table[COMPRESSION_SLOTS];
    table[0] = buffer;
    table[1] = nullptr;
    int name_length = name_compress(name, buffer + DNS_HEADER_SIZE, buffer_length - FIXED_SIZE,
                                    table, table + COMPRESSION_SLOTS);
    if (name_length < 0) return -1;

    std::uint8_t *p = buffer + DNS_HEADER_SIZE + name_length;
    wire_put16(static_cast<std::uint16_t>(qtype), p);
    wire_put16(static_cast<std::uint16_t>(qclass), p + QUESTION_CLASS_OFFSET);
    wire_put16(1, buffer + QDCOUNT_OFFSET);
    return FIXED_SIZE + name_length;
}
