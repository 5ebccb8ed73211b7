// DNS wire format: the layout of a message, big-endian fields, a bounded reader over a
// received message, domain names between text and wire form, the ASCII classes every
// parser of text uses, and the host-name syntax check. Nothing here keeps state or
// allocates.
#pragma once

#include "wire/rr_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace dnsstub {

// Room for a domain name as text, NUL included, wherever a whole name is printed.
constexpr int NAME_TEXT_SIZE = 1025;
// A name in wire form, its final zero byte included, never exceeds this.
constexpr int NAME_WIRE_MAX = 255;

// ---- Message layout (RFC 1035 4.1) ------------------------------------------------------

// The header: the id, two bytes of flags, then the four section counts.
constexpr int DNS_HEADER_SIZE = 12;
constexpr int ID_OFFSET = 0;
constexpr int FLAGS_OFFSET = 2;       // QR, opcode, AA, TC, RD
constexpr int FLAGS_RCODE_OFFSET = 3; // RA, Z, AD, CD, RCODE
constexpr int QDCOUNT_OFFSET = 4;
constexpr int ANCOUNT_OFFSET = 6;
constexpr int NSCOUNT_OFFSET = 8;
constexpr int ARCOUNT_OFFSET = 10;
constexpr std::uint8_t FLAG_QR = 0x80; // in the byte at FLAGS_OFFSET
constexpr std::uint8_t FLAG_AA = 0x04;
constexpr std::uint8_t FLAG_TC = 0x02;
constexpr std::uint8_t FLAG_RD = 0x01;
constexpr std::uint8_t FLAG_RA = 0x80; // in the byte at FLAGS_RCODE_OFFSET
constexpr std::uint8_t FLAG_Z = 0x40;
constexpr std::uint8_t FLAG_AD = 0x20;
constexpr std::uint8_t FLAG_CD = 0x10;
constexpr int OPCODE_SHIFT = 3;
constexpr int OPCODE_MASK = 0x0F;
constexpr int RCODE_MASK = 0x0F;

// A question: its name, then the type and the class.
constexpr int QUESTION_TAIL_SIZE = 4;
constexpr int QUESTION_CLASS_OFFSET = 2; // within the tail

// A resource record: its owner, then type, class, TTL and data length, then the data.
constexpr int RECORD_FIXED_SIZE = 10;

// Name bytes: a length byte starts a label (at most 63 bytes), two bytes of kind 11
// point to an earlier name in the message (RFC 1035 4.1.4).
constexpr int LABEL_MAX = 63;
constexpr std::uint8_t NAME_KIND_MASK = 0xC0;
constexpr std::uint8_t NAME_KIND_LABEL = 0x00;
constexpr std::uint8_t NAME_KIND_POINTER = 0xC0;
constexpr int POINTER_SIZE = 2;
constexpr int POINTER_OFFSET_MASK = 0x3FFF;

// The classes and reply codes the library compares; the types are in wire/rr_types.h.
constexpr int CLASS_IN = 1;
constexpr int CLASS_HS = 4;
constexpr int RCODE_NOERROR = 0;
constexpr int RCODE_SERVFAIL = 2;
constexpr int RCODE_NXDOMAIN = 3;
constexpr int RCODE_NOTIMP = 4;
constexpr int RCODE_REFUSED = 5;

// ---- Fields -------------------------------------------------------------------------------
// Field access; none advances a pointer. Callers check the bound first (the reader below
// does it for them).
inline std::uint16_t wire_get16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t wire_get32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline void wire_put16(std::uint8_t *p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The header fields packed into the flag bytes of a message that holds a whole header.
inline int header_opcode(const std::uint8_t *msg) {
    return (msg[FLAGS_OFFSET] >> OPCODE_SHIFT) & OPCODE_MASK;
}
inline int header_rcode(const std::uint8_t *msg) { return msg[FLAGS_RCODE_OFFSET] & RCODE_MASK; }

// ---- The bounded reader and writer --------------------------------------------------------
// Why a reader or a writer failed: a take, skip or put needed bytes at or past the end,
// or a name was malformed within the bytes there were (or, written, its text was).
enum class wire_failure : std::uint8_t { none, past_end, malformed };

// A read position in one message. Every take checks its own bound: one that would pass
// the end takes nothing, yields 0 and leaves the reader past the end; a name that is
// malformed leaves it malformed. Either is for good, so a parser may take a run of
// fields and names and look once. The position is an offset from the message start: a
// skipped length may carry it past the end without a pointer being formed outside the
// message. Going back is done with a copy of the reader taken there.
struct wire_reader {
    const std::uint8_t *msg; // the message start: name pointers count from it
    std::ptrdiff_t size;     // its length; no byte at or past it is read
    std::ptrdiff_t pos;      // the read position; past size once the reader failed
    wire_failure failure;
};

// A reader at the start of a message of `size` bytes, 0 or more.
inline wire_reader wire_read(const std::uint8_t *msg, std::ptrdiff_t size) {
    return {msg, size, 0, wire_failure::none};
}
// A reader at `pos`, run past the end already when pos lies past it.
inline wire_reader wire_read(const std::uint8_t *msg, std::ptrdiff_t size, std::ptrdiff_t pos) {
    return {msg, size, pos, pos > size ? wire_failure::past_end : wire_failure::none};
}

// Whether the reader has neither run past the end nor met a malformed name.
inline bool wire_ok(const wire_reader &r) { return r.failure == wire_failure::none; }
// The bytes between the position and the end; 0 once the reader failed.
inline std::ptrdiff_t wire_left(const wire_reader &r) { return wire_ok(r) ? r.size - r.pos : 0; }
// The byte at the position; only while the reader is ok.
inline const std::uint8_t *wire_here(const wire_reader &r) { return r.msg + r.pos; }

// The reader failed for good: past the end, whatever the position was.
inline void wire_fail(wire_reader &r, wire_failure why) {
    if (!wire_ok(r)) return;
    r.failure = why;
    if (r.pos <= r.size) r.pos = r.size + 1;
}

// Whether n more bytes lie before the end; when not, the reader has failed. A failed
// reader's position is past its end, so the bound alone refuses it.
inline bool wire_need(wire_reader &r, std::ptrdiff_t n) {
    if (n <= r.size - r.pos) return true;
    wire_fail(r, wire_failure::past_end);
    return false;
}

inline std::uint8_t wire_take8(wire_reader &r) {
    if (!wire_need(r, 1)) return 0;
    return r.msg[r.pos++];
}
inline std::uint16_t wire_take16(wire_reader &r) {
    if (!wire_need(r, 2)) return 0;
    const std::uint16_t value = wire_get16(r.msg + r.pos);
    r.pos += 2;
    return value;
}
inline std::uint32_t wire_take32(wire_reader &r) {
    if (!wire_need(r, 4)) return 0;
    const std::uint32_t value = wire_get32(r.msg + r.pos);
    r.pos += 4;
    return value;
}

// Moves n bytes on. One that passes the end leaves the reader past it, n bytes on, so
// the caller can tell how far a declared length reached.
inline void wire_skip(wire_reader &r, std::ptrdiff_t n) {
    if (!wire_ok(r)) return;
    r.pos += n;
    if (r.pos > r.size) r.failure = wire_failure::past_end;
}
// Moves on to `pos`, as wire_skip; a pos before the position moves nothing.
inline void wire_skip_to(wire_reader &r, std::ptrdiff_t pos) {
    if (pos > r.pos) wire_skip(r, pos - r.pos);
}

// The reader with its end at most n bytes after the position (never past its own end).
inline wire_reader wire_window(const wire_reader &r, std::ptrdiff_t n) {
    wire_reader w = r;
    if (n < r.size - r.pos) w.size = r.pos + n;
    if (w.pos > w.size && wire_ok(w)) w.failure = wire_failure::past_end;
    return w;
}

// The offset a name at the position points to when it begins with a pointer (and so is
// nothing but one), or -1: it begins with a label, or no whole pointer is left.
inline int wire_name_pointer(const wire_reader &r) {
    if (wire_left(r) < POINTER_SIZE || (r.msg[r.pos] & NAME_KIND_MASK) != NAME_KIND_POINTER)
        return -1;
    return wire_get16(r.msg + r.pos) & POINTER_OFFSET_MASK;
}

// ---- Domain names -------------------------------------------------------------------------

// The name takes: each reads the (possibly compressed) name at the position and moves
// past it, true. A name that cannot be read takes nothing and fails the reader: past the
// end when reading it needs a byte at or past the end (pointers followed, however long
// the name), else malformed (a pointer loop, a reserved label kind, over 255 bytes in
// wire form, or more than the destination holds). A failed reader reads no name. None
// sets a code.
// As text into dst (dstsize bytes; the root is the empty text).
bool wire_take_name(wire_reader &r, char *dst, int dstsize);
// wire_take_name, also telling whether a name that is nothing but a pointer to this one,
// anywhere in the same message, reads the same text (the pointer-loop bound, which
// counts the bytes a walk passes, allows the two bytes more); false after a failure.
bool wire_take_name_pointable(wire_reader &r, char *dst, int dstsize, bool &pointable);
// Uncompressed, its final zero included, into out (outsize bytes, 255 at most used).
bool wire_take_name_wire(wire_reader &r, std::uint8_t *out, int outsize);
// Compared with `wire`, a whole uncompressed name: `equal` tells whether the two are the
// same but for ASCII letter case (as their texts would be), or byte for byte with
// exact_case; false after a failure.
bool wire_take_name_equal(wire_reader &r, const std::uint8_t *wire, bool &equal,
                          bool exact_case = false);

// Writes text `src` in wire form at dst, leaving at least one byte of dst free; every
// message this library builds holds one name, so it is written in full. The bytes
// written, or -1 with 10040 set through both forms.
int name_compress(const char *src, std::uint8_t *dst, int dstsize);

// 1 when `name` is an acceptable host name, else 0.
int host_name_ok(const char *name);

// The inner step of name_compress (always called with outsize 255).
int name_text_to_wire(const char *text, std::uint8_t *out, int outsize);

// A write position in one buffer. A put that does not fit writes nothing and fails the
// writer for good (past the end), as does a name whose text cannot be written
// (malformed), so a builder may put a run of fields and look once. Every put
// takes the destination first.
struct wire_writer {
    std::uint8_t *buf;
    std::ptrdiff_t size;
    std::ptrdiff_t pos;
    wire_failure failure;
};

inline wire_writer wire_write(std::uint8_t *buf, std::ptrdiff_t size) {
    return {buf, size, 0, wire_failure::none};
}

inline bool wire_ok(const wire_writer &w) { return w.failure == wire_failure::none; }

inline bool wire_room(wire_writer &w, std::ptrdiff_t n) {
    if (wire_ok(w) && n > w.size - w.pos) w.failure = wire_failure::past_end;
    return wire_ok(w);
}
inline void wire_put8(wire_writer &w, std::uint8_t value) {
    if (wire_room(w, 1)) w.buf[w.pos++] = value;
}
inline void wire_put16(wire_writer &w, std::uint16_t value) {
    if (!wire_room(w, 2)) return;
    wire_put16(w.buf + w.pos, value);
    w.pos += 2;
}
// Why name_compress could not write text `src`: its text has no wire form (malformed),
// or the room was too small (past the end).
wire_failure name_write_failure(const char *src);

// The name of text `src` (name_compress), leaving `keep` bytes after it for what follows.
// A name that cannot be written leaves 10040 as name_compress does.
inline void wire_put_name(wire_writer &w, const char *src, std::ptrdiff_t keep) {
    if (!wire_room(w, keep)) return;
    const int n = name_compress(src, w.buf + w.pos, static_cast<int>(w.size - w.pos - keep));
    if (n < 0)
        w.failure = name_write_failure(src);
    else
        w.pos += n;
}

// ---- ASCII ----------------------------------------------------------------------------------
// The character classes of every parser of text, ASCII whatever the host's locale: no
// byte from 0x80 up is in any class, and only A-Z fold.
namespace wire_detail {

enum : std::uint8_t {
    ASCII_SPACE = 0x01, // the C locale's isspace: space, \t, \n, \v, \f, \r
    ASCII_BLANK = 0x02, // space and tab, the field separators of the text files
    ASCII_LABEL = 0x04, // letters, digits and the hyphen: what a host-name label holds
};

struct ascii_row {
    std::uint8_t classes;
    std::int8_t digit; // 0-9, or -1
    std::int8_t hex;   // 0-15 in either case, or -1
    char lower;
};

constexpr std::array<ascii_row, 256> make_ascii_table() {
    std::array<ascii_row, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool letter = upper || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        ascii_row &row = table[c];
        row.digit = static_cast<std::int8_t>(digit ? c - '0' : -1);
        row.hex = static_cast<std::int8_t>(digit                  ? c - '0'
                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                  : -1);
        row.lower = static_cast<char>(upper ? c - 'A' + 'a' : c);
        if (c == ' ' || (c >= '\t' && c <= '\r')) row.classes |= ASCII_SPACE;
        if (c == ' ' || c == '\t') row.classes |= ASCII_BLANK;
        if (letter || digit || c == '-') row.classes |= ASCII_LABEL;
    }
    return table;
}

inline constexpr std::array<ascii_row, 256> ASCII_TABLE = make_ascii_table();

inline const ascii_row &ascii(char c) { return ASCII_TABLE[static_cast<unsigned char>(c)]; }

} // namespace wire_detail

inline char ascii_lower(char c) { return wire_detail::ascii(c).lower; }
inline int ascii_digit_value(char c) { return wire_detail::ascii(c).digit; }
inline int ascii_hex_value(char c) { return wire_detail::ascii(c).hex; }
inline bool ascii_is_digit(char c) { return ascii_digit_value(c) >= 0; }
inline bool ascii_is_hex(char c) { return ascii_hex_value(c) >= 0; }
inline bool ascii_is_space(char c) {
    return (wire_detail::ascii(c).classes & wire_detail::ASCII_SPACE) != 0;
}
inline bool ascii_is_blank(char c) {
    return (wire_detail::ascii(c).classes & wire_detail::ASCII_BLANK) != 0;
}
inline bool ascii_is_label(char c) {
    return (wire_detail::ascii(c).classes & wire_detail::ASCII_LABEL) != 0;
}

// True when the texts a and b are equal but for ASCII letter case.
inline bool ascii_equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
    }
    return ascii_lower(*a) == ascii_lower(*b);
}

} // namespace dnsstub
