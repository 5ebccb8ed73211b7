// Domain names between presentation text and RFC 1035 wire form. Every step works in
// caller buffers or one 255-byte stack scratch; every failure leaves 10040 in the slot.
#include "platform/platform.h"
#include "wire/wire.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

namespace dnsstub {

namespace {

constexpr char DIGITS[] = "0123456789";
constexpr int BYTE_MAX = 255;
constexpr std::uint8_t PRINTABLE_FIRST = 0x21;
constexpr std::uint8_t PRINTABLE_LAST = 0x7E;

int fail() {
    os_set_error(WSAEMSGSIZE);
    return -1;
}

constexpr bool always_escaped(std::uint8_t c) {
    switch (c) {
    case '"':
    case '$':
    case '.':
    case ';':
    case '@':
    case '\\':
        return true;
    default:
        return false;
    }
}

// How each byte of a label is written as text, decided once at compile time.
enum class text_form : std::uint8_t { plain, escaped, decimal };

constexpr std::array<text_form, 256> make_text_forms() {
    std::array<text_form, 256> forms{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<std::uint8_t>(c);
        forms[c] = always_escaped(b)                               ? text_form::escaped
                   : (b >= PRINTABLE_FIRST && b <= PRINTABLE_LAST) ? text_form::plain
                                                                   : text_form::decimal;
    }
    return forms;
}

constexpr std::array<text_form, 256> TEXT_FORMS = make_text_forms();

// The output of name_text_to_wire. Positions are offsets into out: `label` is the length
// byte of the current label, `write` the next byte to fill. label < write <= size holds
// throughout, and size never exceeds the 255-byte wire limit, so every check below
// judges a write before it is made.
struct text_writer {
    std::uint8_t *out;
    int size;
    int label;
    int write;
};

int room(const text_writer &w) { return w.size - w.write; }
int label_length(const text_writer &w) { return w.write - w.label - 1; }
// The content bytes the current label can still take: the label limit or the room.
int label_room(const text_writer &w) {
    const int left = LABEL_MAX - label_length(w);
    return left < room(w) ? left : room(w);
}

// Anything but the end, a dot and a backslash stands for itself in text: one load per
// character tells.
constexpr std::array<bool, 256> make_ordinary() {
    std::array<bool, 256> ordinary{};
    for (int c = 0; c < 256; ++c)
        ordinary[c] = c != '\0' && c != '.' && c != '\\';
    return ordinary;
}

constexpr std::array<bool, 256> ORDINARY = make_ordinary();

bool is_ordinary(char c) { return ORDINARY[static_cast<unsigned char>(c)]; }

// One content byte of the current label.
bool put_label_byte(text_writer &w, std::uint8_t c) {
    if (label_room(w) < 1) return false;
    w.out[w.write++] = c;
    return true;
}

// The zero byte of the root label, which ends the name.
bool put_end(text_writer &w) {
    if (room(w) < 1) return false;
    w.out[w.write++] = 0;
    return true;
}

// Copies the run of ordinary characters at p into the current label: the characters
// taken, or -1 (nothing copied) when the run would pass the label limit or the room.
int put_run(text_writer &w, const char *p) {
    const char *end = p;
    while (is_ordinary(*end))
        ++end;
    const std::ptrdiff_t n = end - p;
    if (n > label_room(w)) return -1;
    std::memcpy(w.out + w.write, p, static_cast<std::size_t>(n));
    w.write += static_cast<int>(n);
    return static_cast<int>(n);
}

// Stores the length of the current label at its length byte and returns it. Every
// content byte went in through the label limit, so the length is at most 63.
int close_label(text_writer &w) {
    const int n = label_length(w);
    w.out[w.label] = static_cast<std::uint8_t>(n);
    return n;
}

// Opens the next label after a dot: its length byte takes the next place, which must
// lie inside the output.
bool open_label(text_writer &w) {
    if (room(w) < 1) return false;
    w.label = w.write++;
    return true;
}

// Reads the three-digit escape starting at p (p[0] already a digit): its value, or -1.
// Never reads past the text's NUL.
int read_decimal_escape(const char *p) {
    const int d1 = ascii_digit_value(p[0]);
    const int d2 = ascii_digit_value(p[1]);
    if (d2 < 0) return -1;
    const int d3 = ascii_digit_value(p[2]);
    if (d3 < 0) return -1;
    const int value = 100 * d1 + 10 * d2 + d3;
    return value > BYTE_MAX ? -1 : value;
}

// Writes the label at `wire` as text into dst from position `pos`, byte by byte: the new
// position, or -1 when a character would not fit. Host names never come here: out of
// line, it leaves the walk over plain labels small.
[[gnu::noinline]] int escaped_label_to_text(const std::uint8_t *wire, int length, char *dst,
                                            int dstsize, int pos) {
    for (int i = 0; i < length; ++i) {
        const std::uint8_t c = wire[i];
        switch (TEXT_FORMS[c]) {
        case text_form::plain:
            if (pos + 1 > dstsize) return -1;
            dst[pos++] = static_cast<char>(c);
            break;
        case text_form::escaped:
            if (pos + 2 > dstsize) return -1;
            dst[pos++] = '\\';
            dst[pos++] = static_cast<char>(c);
            break;
        case text_form::decimal:
            if (pos + 4 > dstsize) return -1;
            dst[pos++] = '\\';
            dst[pos++] = DIGITS[c / 100];
            dst[pos++] = DIGITS[(c % 100) / 10];
            dst[pos++] = DIGITS[c % 10];
            break;
        }
    }
    return pos;
}

// Writes the label at `wire` as text into dst from position `pos`: the new position, or
// -1 when a character would not fit. Host names are plain text throughout: their labels
// take one scan and a single copy.
inline int label_to_text(const std::uint8_t *wire, int length, char *dst, int dstsize, int pos) {
    int plain = 0;
    while (plain < length && TEXT_FORMS[wire[plain]] == text_form::plain)
        ++plain;
    if (plain < length || pos + length > dstsize)
        return escaped_label_to_text(wire, length, dst, dstsize, pos);
    std::memcpy(dst + pos, wire, static_cast<std::size_t>(length));
    return pos + length;
}

// How a walk that fails ends: the name needs a byte at or past eom, or it is malformed
// within the bytes it has.
constexpr int WALK_MALFORMED = -1;
constexpr int WALK_PAST_END = -2;

// The walk over a (possibly compressed) name shared by every name reader: calls
// take(label, wire_at) for every label (`label` at its length byte, `wire_at` its place
// in the uncompressed name) until take returns false. The bytes the name occupies at
// src; or WALK_PAST_END when it leaves msg..eom; or WALK_MALFORMED when it loops, has a
// reserved label kind, take refused a label, or the uncompressed name with its final
// zero would pass wire_limit bytes (but WALK_PAST_END when the rest of the name runs
// past the end: a name cut off by the end is told as such however long it is).
// `last_count` (unless null) gets the visited-bytes count the loop bound last judged, 0
// when the name has no pointer.
int refused_walk(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src);

template <typename Take>
int walk_name(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
              int wire_limit, Take &&take, std::ptrdiff_t *last_count = nullptr) {
    const std::ptrdiff_t message_length = eom - msg;
    const std::uint8_t *p = src;
    int o = 0;
    std::ptrdiff_t result = -1;
    std::ptrdiff_t visited = 0;
    for (;;) {
        const std::uint8_t b = *p;
        if (b == 0) break;
        switch (b & NAME_KIND_MASK) {
        case NAME_KIND_LABEL:
            // The byte after the label must still lie inside the message, and the label
            // must fit with a byte to spare for the final zero.
            if (eom - p <= b + 1) return WALK_PAST_END;
            if (o + b + 1 >= wire_limit || !take(p, o)) return refused_walk(msg, eom, src);
            o += b + 1;
            p += b + 1;
            visited += b + 1;
            break;
        case NAME_KIND_POINTER: {
            if (eom - p <= 1) return WALK_PAST_END;
            if (result < 0) result = p + POINTER_SIZE - src;
            const int offset = wire_get16(p) & POINTER_OFFSET_MASK;
            if (offset >= message_length) return WALK_PAST_END;
            p = msg + offset;
            // RFC 1035 4.1.4 allows any chain; the visited-bytes count bounds it, so a
            // loop fails instead of spinning.
            visited += POINTER_SIZE;
            if (visited >= message_length) return WALK_MALFORMED;
            if (last_count != nullptr) *last_count = visited;
            break;
        }
        default:
            return WALK_MALFORMED; // the reserved kinds 01 and 10
        }
    }
    return static_cast<int>(result >= 0 ? result : p + 1 - src);
}

// A walk that was refused a label or passed the limit is malformed, unless the rest of
// the name runs past the end: walked again with neither, the failure path only.
int refused_walk(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src) {
    const int used =
        walk_name(msg, eom, src, INT_MAX, [](const std::uint8_t *, int) { return true; });
    return used == WALK_PAST_END ? WALK_PAST_END : WALK_MALFORMED;
}

bool bytes_equal_nocase(std::uint8_t a, std::uint8_t b) {
    return ascii_lower(static_cast<char>(a)) == ascii_lower(static_cast<char>(b));
}

// The label at a (its length byte first) against the one at b; b is read no further
// than its own length byte when the lengths differ. Length bytes are never letters.
bool labels_equal(const std::uint8_t *a, const std::uint8_t *b, bool exact_case) {
    if (a[0] != b[0]) return false;
    // A server echoes the question byte for byte: the case is folded only where the
    // bytes differ.
    for (int i = 1; i <= a[0]; ++i)
        if (a[i] != b[i] && (exact_case || !bytes_equal_nocase(a[i], b[i]))) return false;
    return true;
}

// Where a reading at src stands before the walk: 0 inside the message, WALK_PAST_END at
// or past its end, WALK_MALFORMED with no message or before it.
int reading_start(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src) {
    if (msg == nullptr || eom == nullptr || src == nullptr || src < msg) return WALK_MALFORMED;
    return src < eom ? 0 : WALK_PAST_END;
}

// A walk's outcome on the reader it read at.
bool move_reader(wire_reader &r, int used) {
    if (used >= 0) {
        r.pos += used;
        return true;
    }
    wire_fail(r, used == WALK_PAST_END ? wire_failure::past_end : wire_failure::malformed);
    return false;
}

const std::uint8_t *end_of(const wire_reader &r) { return r.msg + r.size; }

// Copies the scratch name (`length` bytes, final zero included) to dst label by label,
// keeping one byte of dst free after every copy.
int write_name(const std::uint8_t *name, int length, std::uint8_t *dst, int dstsize) {
    int pos = 0;
    while (pos < length) {
        const int piece = name[pos] + 1;
        if (pos + piece > length || pos + piece >= dstsize) return -1;
        for (int k = 0; k < piece; ++k)
            dst[pos + k] = name[pos + k];
        pos += piece;
        if (name[pos - piece] == 0) return pos;
    }
    return -1;
}

} // namespace

int name_text_to_wire(const char *text, std::uint8_t *out, int outsize) {
    if (text == nullptr || out == nullptr || outsize < 1) return fail();
    text_writer w{out, outsize < NAME_WIRE_MAX ? outsize : NAME_WIRE_MAX, 0, 1};
    const char *p = text;
    for (;;) {
        // Every character of a host name is ordinary: they go out as one run, its room
        // judged before the copy.
        const int run = put_run(w, p);
        if (run < 0) return fail();
        p += run;
        if (*p == '\0') break;
        if (*p == '\\') {
            ++p;
            if (*p == '\0') break; // a trailing lone backslash is ignored
            auto c = static_cast<std::uint8_t>(*p);
            if (ascii_digit_value(*p) >= 0) {
                const int value = read_decimal_escape(p);
                if (value < 0) return fail();
                c = static_cast<std::uint8_t>(value);
                p += 2;
            }
            if (!put_label_byte(w, c)) return fail();
            ++p;
            continue;
        }
        // A dot.
        const int n = close_label(w);
        if (p[1] == '\0') {
            // A final dot: the name is fully qualified; a dot after an empty label
            // adds nothing.
            if (n > 0 && !put_end(w)) return fail();
            return w.write;
        }
        if (n == 0 || !open_label(w)) return fail();
        ++p;
    }
    const int n = close_label(w);
    if (n > 0 && !put_end(w)) return fail();
    return w.write;
}

namespace {

int unpack_at(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
              std::uint8_t *out, int outsize) {
    if (out == nullptr || outsize < 1) return WALK_MALFORMED;
    if (const int start = reading_start(msg, eom, src); start < 0) return start;
    int end = 0;
    const int used = walk_name(msg, eom, src, outsize, [&](const std::uint8_t *label, int at) {
        std::memcpy(out + at, label, static_cast<std::size_t>(label[0]) + 1);
        end = at + label[0] + 1;
        return true;
    });
    if (used < 0) return used;
    out[end] = 0;
    return used;
}

// One walk writes the text as the labels come, with no wire-form copy in between.
int expand_at(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src, char *dst,
              int dstsize, std::ptrdiff_t *last_count) {
    if (dst == nullptr || dstsize < 1) return WALK_MALFORMED;
    if (const int start = reading_start(msg, eom, src); start < 0) return start;
    int pos = 0;
    const int used = walk_name(
        msg, eom, src, NAME_WIRE_MAX,
        [&](const std::uint8_t *label, int at) {
            if (at > 0) {
                if (pos + 1 > dstsize) return false;
                dst[pos++] = '.';
            }
            pos = label_to_text(label + 1, label[0], dst, dstsize, pos);
            return pos >= 0;
        },
        last_count);
    if (used < 0) return used;
    // The root is the empty text, yet it needs the room of its presentation form ".".
    if (pos + 1 > dstsize || (pos == 0 && dstsize < 2)) return WALK_MALFORMED;
    dst[pos] = '\0';
    return used;
}

int equal_at(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
             const std::uint8_t *wire, bool &equal, bool exact_case) {
    equal = false;
    if (wire == nullptr) return WALK_MALFORMED;
    if (const int start = reading_start(msg, eom, src); start < 0) return start;
    bool same = true;
    int end = 0;
    // The walk goes on after a difference: a name that cannot be read still fails.
    const int used =
        walk_name(msg, eom, src, NAME_WIRE_MAX, [&](const std::uint8_t *label, int at) {
            // While every label so far matched, `at` lies on a label of `wire` or on its
            // final zero.
            if (same) same = labels_equal(label, wire + at, exact_case);
            end = at + label[0] + 1;
            return true;
        });
    if (used < 0) return used;
    equal = same && wire[end] == 0;
    return used;
}

} // namespace

bool wire_take_name(wire_reader &r, char *dst, int dstsize) {
    return wire_ok(r) &&
           move_reader(r, expand_at(r.msg, end_of(r), wire_here(r), dst, dstsize, nullptr));
}

bool wire_take_name_pointable(wire_reader &r, char *dst, int dstsize, bool &pointable) {
    pointable = false;
    if (!wire_ok(r)) return false;
    std::ptrdiff_t last_count = 0;
    if (!move_reader(r, expand_at(r.msg, end_of(r), wire_here(r), dst, dstsize, &last_count)))
        return false;
    // Walked through one more pointer, every count the loop bound judges is two higher,
    // the pointer's own first.
    pointable = last_count + POINTER_SIZE < r.size;
    return true;
}

bool wire_take_name_wire(wire_reader &r, std::uint8_t *out, int outsize) {
    return wire_ok(r) && move_reader(r, unpack_at(r.msg, end_of(r), wire_here(r), out, outsize));
}

bool wire_take_name_equal(wire_reader &r, const std::uint8_t *wire, bool &equal, bool exact_case) {
    equal = false;
    return wire_ok(r) &&
           move_reader(r, equal_at(r.msg, end_of(r), wire_here(r), wire, equal, exact_case));
}

int name_compress(const char *src, std::uint8_t *dst, int dstsize) {
    if (dst == nullptr) return fail();
    // Room for the longest name and the free byte after it: the name is written in place
    // (a query buffer always has it).
    if (dstsize > NAME_WIRE_MAX) return name_text_to_wire(src, dst, NAME_WIRE_MAX);
    std::uint8_t scratch[NAME_WIRE_MAX];
    const int length = name_text_to_wire(src, scratch, NAME_WIRE_MAX);
    if (length < 0) return -1;
    if (write_name(scratch, length, dst, dstsize) < 0) return fail();
    return length;
}

wire_failure name_write_failure(const char *src) {
    std::uint8_t scratch[NAME_WIRE_MAX];
    return name_text_to_wire(src, scratch, NAME_WIRE_MAX) < 0 ? wire_failure::malformed
                                                              : wire_failure::past_end;
}

} // namespace dnsstub
