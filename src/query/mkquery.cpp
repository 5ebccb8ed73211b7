// The query builder: one standard query (RFC 1035 4.1) for a name, a class and a type.
#include "query/query.h"

#include "frame/frame.h"
#include "wire/wire.h"

namespace dnsstub {

int res_mkquery(std::uint32_t options, random_pool &ids, int opcode, const char *name, int qclass,
                int qtype, std::uint8_t *buffer, int buffer_length) {
    if (options & RESOPT_DEBUG)
        trace_write(";; res_mkquery(%d, %s, %d, %d)\n", opcode, name ? name : "(null)", qclass,
                    qtype);
    if (buffer == nullptr || buffer_length < DNS_HEADER_SIZE || name == nullptr) return -1;
    // An id nobody can foresee from earlier ones: only the id and the source port keep a
    // forged reply out, so neither may follow a sequence.
    std::uint8_t id[2];
    if (!random_draw(ids, id, sizeof id)) return -1;
    wire_writer w = wire_write(buffer, buffer_length);
    wire_put8(w, id[0]);
    wire_put8(w, id[1]);
    std::uint8_t flags = static_cast<std::uint8_t>((opcode & OPCODE_MASK) << OPCODE_SHIFT);
    if (options & RESOPT_RECURS) flags |= FLAG_RD;
    wire_put8(w, flags);
    wire_put8(w, 0);
    wire_put16(w, 0); // QDCOUNT, set once the question is written
    wire_put16(w, 0);
    wire_put16(w, 0);
    wire_put16(w, 0);
    wire_put_name(w, name, QUESTION_TAIL_SIZE);
    wire_put16(w, static_cast<std::uint16_t>(qtype));
    wire_put16(w, static_cast<std::uint16_t>(qclass));
    if (!wire_ok(w)) return -1;
    wire_put16(buffer + QDCOUNT_OFFSET, 1);
    return static_cast<int>(w.pos);
}

} // namespace dnsstub
