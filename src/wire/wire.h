// DNS wire format: big-endian fields, domain names between text and wire form, and the
// host-name syntax check. Nothing here keeps state or allocates.
#pragma once

#include <cstdint>

// Room for a domain name as text, NUL included, wherever a whole name is printed.
constexpr int NAME_TEXT_SIZE = 1025;
// A name in wire form, its final zero byte included, never exceeds this.
constexpr int NAME_WIRE_MAX = 255;

// The message header (RFC 1035 4.1.1): flags in bytes 2 and 3, then the four counts.
constexpr int DNS_HEADER_SIZE = 12;
constexpr int QDCOUNT_OFFSET = 4;
constexpr int ANCOUNT_OFFSET = 6;
constexpr int NSCOUNT_OFFSET = 8;
constexpr int ARCOUNT_OFFSET = 10;
constexpr std::uint8_t FLAG_RD = 0x01; // in byte 2
constexpr std::uint8_t FLAG_TC = 0x02;
constexpr std::uint8_t FLAG_AA = 0x04;
constexpr int RCODE_MASK = 0x0F; // in byte 3

// Field access; none advances a pointer. Callers check the bound first.
inline std::uint16_t wire_get16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t wire_get32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline void wire_put16(std::uint16_t value, std::uint8_t *p) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Reads the (possibly compressed) name at `src` inside the message msg..eom as text
// into dst (dstsize bytes; the root is the empty text). The bytes the name occupies at
// src, or -1 with 10040 set through both forms. Never reads outside msg..eom.
int name_expand(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                char *dst, int dstsize);

// name_expand, also telling whether a name that is nothing but a pointer to src, anywhere
// in the same message, reads the same text (the pointer-loop bound, which counts the
// bytes a walk passes, allows the two bytes more). `pointable` is false after a failure.
int name_expand_pointable(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                          char *dst, int dstsize, bool &pointable);

// Compares the (possibly compressed) name at `src` inside msg..eom with `wire`, a whole
// uncompressed name as name_unpack writes it: `equal` tells whether the two are the same
// but for ASCII letter case (as their texts would be). The bytes the name occupies at
// src, or -1 (equal false) with 10040 set through both forms when name_expand would fail.
int name_equal(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
               const std::uint8_t *wire, bool &equal);

// Writes text `src` in wire form at dst, leaving at least one byte of dst free. table is
// the message's compression table (slot 0 the message start, slot 1 null). The bytes
// written, or -1 with 10040 set through both forms.
int name_compress(const char *src, std::uint8_t *dst, int dstsize, const std::uint8_t **table,
                  const std::uint8_t **table_end);

// 1 when `name` is an acceptable host name, else 0.
int host_name_ok(const char *name);

// The inner steps of the two name operations (always called with outsize 255).
int name_text_to_wire(const char *text, std::uint8_t *out, int outsize);
int name_unpack(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                std::uint8_t *out, int outsize);
int name_wire_to_text(const std::uint8_t *wire, char *dst, int dstsize);
