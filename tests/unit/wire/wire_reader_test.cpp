/*
 * Checks a cursor that reads integers and names from a wire message, and its writing counterpart,
 * at the edges of their buffers. A reader carries a position, a size and a failure kind; the takes
 * and skips move it along, and once it has failed the later calls leave it failed. The tests
 * therefore chain calls on one reader where the sticking matters and make a fresh one for each
 * case elsewhere. Two failure kinds are kept apart: running past the end, and bytes within the
 * message that form no valid name.
 */
#include "platform/platform.h"
#include "wire/wire.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace dnsstub;

namespace {

using bytes = std::vector<std::uint8_t>;

// The bytes in a heap block of exactly their size, so the address sanitizer sees any
// read past the end.
struct exact {
    // An empty vector still gets a one-byte block, but size stays 0, so the bound handed to the
    // reader is the real length.
    explicit exact(const bytes &b) : data(new std::uint8_t[b.empty() ? 1 : b.size()]) {
        std::copy(b.begin(), b.end(), data.get());
        size = static_cast<std::ptrdiff_t>(b.size());
    }
    // The reader works on this block without owning it, so the exact must outlive the readers made
    // from it. The position is passed on unchecked, which lets a test start a reader at the end or
    // beyond.
    wire_reader reader(std::ptrdiff_t pos = 0) const { return wire_read(data.get(), size, pos); }
    std::unique_ptr<std::uint8_t[]> data;
    std::ptrdiff_t size;
};

TEST(WireReader, FieldsUpToTheEnd) {
    const exact m(bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    wire_reader r = m.reader();
    // The takes use 1 + 2 + 4 = 7 bytes, the whole block, with the high byte first: 0x02, 0x03
    // gives 0x0203.
    EXPECT_EQ(wire_take8(r), 0x01);
    EXPECT_EQ(wire_take16(r), 0x0203);
    EXPECT_EQ(wire_take32(r), 0x04050607u);
    EXPECT_TRUE(wire_ok(r));
    EXPECT_EQ(wire_left(r), 0);
    EXPECT_EQ(r.pos, 7);
}

TEST(WireReader, ATakePastTheEndTakesNothingAndSticks) {
    const struct {
        const char *note;
        int left; // bytes before the end
        int take; // 1, 2 or 4
    } cases[] = {
        {"8 bits, nothing left", 0, 1},
        {"16 bits, one byte left", 1, 2},
        {"32 bits, three bytes left", 3, 4},
        {"32 bits, nothing left", 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        // No byte is zero, so a result of 0 cannot have come from the message, not even from part
        // of a field.
        const exact m(bytes{0xAB, 0xAB, 0xAB});
        // With one byte left the reader starts at 2 of 3; a 16-bit take would need to reach 4, so
        // it fails and leaves the position at 3 + 1 = 4.
        wire_reader r = m.reader(m.size - c.left);
        const std::uint32_t value = c.take == 1   ? wire_take8(r)
                                    : c.take == 2 ? wire_take16(r)
                                                  : wire_take32(r);
        EXPECT_EQ(value, 0u);
        EXPECT_FALSE(wire_ok(r));
        EXPECT_EQ(r.pos, m.size + 1) << "a failed take leaves the reader just past the end";
        EXPECT_EQ(wire_left(r), 0);
        // Bytes that are there are not read once the reader has run past the end.
        EXPECT_EQ(wire_take8(r), 0);
        EXPECT_FALSE(wire_ok(r));
        EXPECT_EQ(r.pos, m.size + 1);
    }
}

TEST(WireReader, SkipMovesAndMarksPastTheEnd) {
    const exact m(bytes{1, 2, 3, 4});
    wire_reader r = m.reader(1);
    wire_skip(r, 3);
    EXPECT_TRUE(wire_ok(r)) << "to the end exactly";
    EXPECT_EQ(r.pos, 4);
    // From 4 a skip of 5 gives 9, not the 5 that a failed take would leave on this 4-byte message.
    wire_skip(r, 5);
    EXPECT_FALSE(wire_ok(r));
    EXPECT_EQ(r.pos, 9) << "the position tells how far the skip reached";
    EXPECT_EQ(wire_left(r), 0);
}

TEST(WireReader, SkipToMovesOnOnlyAndKeepsAFailure) {
    const exact m(bytes{1, 2, 3});
    wire_reader r = m.reader(1);
    wire_skip_to(r, 3);
    EXPECT_TRUE(wire_ok(r));
    EXPECT_EQ(r.pos, 3);
    wire_skip_to(r, 0);
    EXPECT_EQ(r.pos, 3) << "no move back";
    wire_skip_to(r, 4);
    EXPECT_FALSE(wire_ok(r));
    EXPECT_EQ(r.failure, wire_failure::past_end);
    // Offset 1 lies inside the message, so only the earlier failure can keep the reader from being
    // good here.
    wire_skip_to(r, 1);
    EXPECT_FALSE(wire_ok(r)) << "a reader that ran past is not revived";
    // The bound also holds at creation: position 3, the end of three bytes, is valid with nothing
    // left, while 4 has already failed.
    EXPECT_FALSE(wire_ok(m.reader(4)));
    EXPECT_TRUE(wire_ok(m.reader(3)));
}

TEST(WireReader, WindowEndsWithinTheMessage) {
    const exact m(bytes{1, 2, 3, 4, 5, 6});
    const struct {
        const char *note;
        // The expected size is an end offset in the whole message, pos + n capped at 6: 1 + 2 = 3,
        // and 1 + 100 becomes 6. For n = -1 at 4 the end is 3, before the position, so the window
        // starts out failed.
        std::ptrdiff_t pos, n, size;
        bool ok;
    } cases[] = {
        {"shorter than the rest", 1, 2, 3, true},
        {"exactly the rest", 1, 5, 6, true},
        {"longer than the rest: the message end stays", 1, 100, 6, true},
        {"nothing", 2, 0, 2, true},
        {"a negative length: nothing can be read", 4, -1, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        const wire_reader w = wire_window(m.reader(c.pos), c.n);
        EXPECT_EQ(w.size, c.size);
        EXPECT_EQ(w.pos, c.pos);
        EXPECT_EQ(wire_ok(w), c.ok);
    }
}

TEST(WireReader, NamePointerAtThePosition) {
    const struct {
        const char *note;
        bytes msg;
        std::ptrdiff_t pos;
        // The low 14 bits of the two bytes, or -1 when no whole pointer stands there: 0xC0 0x0C
        // gives 12. The target is not checked against the message, as 0x3FFF in a two-byte message
        // shows.
        int offset;
    } cases[] = {
        {"a pointer", {0, 0xC0, 0x0C}, 1, 12},
        {"the largest offset", {0xFF, 0xFF}, 0, 0x3FFF},
        {"a label", {1, 'a', 0}, 0, -1},
        {"the root", {0}, 0, -1},
        {"a reserved kind 01 is no pointer", {0x40, 0x00}, 0, -1},
        {"a reserved kind 10 is no pointer", {0x80, 0x00}, 0, -1},
        {"half a pointer at the end", {0, 0xC0}, 1, -1},
        {"at the end", {0}, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        const exact m(c.msg);
        EXPECT_EQ(wire_name_pointer(m.reader(c.pos)), c.offset);
    }
}

TEST(WireReader, NamesMoveTheReaderOrFailIt) {
    // 0: "ab"; 4: a pointer to 0; 6: a pointer loop.
    const exact m(bytes{2, 'a', 'b', 0, 0xC0, 0x00, 0xC0, 0x06});
    char text[NAME_TEXT_SIZE];
    os_set_error(0);
    wire_reader r = m.reader(4);
    EXPECT_TRUE(wire_take_name(r, text, sizeof text));
    EXPECT_STREQ(text, "ab");
    // The reader moves past the two pointer bytes, 4 to 6, not to where the pointed-to name ends.
    // That puts it on the loop for the next take.
    EXPECT_EQ(r.pos, 6);
    EXPECT_FALSE(wire_take_name(r, text, sizeof text));
    EXPECT_FALSE(wire_ok(r));
    EXPECT_EQ(r.failure, wire_failure::malformed) << "a loop is malformed, not cut off";
    // The kind must stay malformed: a later field take must not turn it into past_end.
    EXPECT_EQ(wire_take16(r), 0) << "and the failure sticks for fields";
    EXPECT_EQ(r.failure, wire_failure::malformed);
    EXPECT_EQ(wire_left(r), 0);

    wire_reader past = m.reader();
    wire_skip(past, 9);
    EXPECT_FALSE(wire_take_name(past, text, sizeof text));
    EXPECT_EQ(past.failure, wire_failure::past_end);
    EXPECT_EQ(WSAGetLastError(), 0) << "no name take sets a code";

    std::uint8_t wire[NAME_WIRE_MAX];
    wire_reader w = m.reader();
    EXPECT_TRUE(wire_take_name_wire(w, wire, sizeof wire));
    EXPECT_EQ(w.pos, 4);
    bool equal = false;
    // The four bytes just copied from offset 0 are the name wanted, and the reader now stands on
    // the pointer to that same name.
    EXPECT_TRUE(wire_take_name_equal(w, wire, equal));
    EXPECT_TRUE(equal);
    EXPECT_EQ(w.pos, 6);
    // equal is still true from the take before, so the check below shows that a failed comparison
    // clears it.
    EXPECT_FALSE(wire_take_name_equal(w, wire, equal));
    EXPECT_FALSE(equal);
}

// A name that cannot be read is either cut off by the end or malformed within it; the
// three takes tell the two apart alike.
TEST(WireReader, NameCutOffOrMalformed) {
    const struct {
        const char *note;
        bytes msg;
        std::ptrdiff_t at;
        bool past;
    } cases[] = {
        {"at the end", {1, 'a', 0}, 3, true},
        {"a label cut inside", {3, 'a', 'b'}, 0, true},
        {"the final zero missing", {1, 'a'}, 0, true},
        {"half a pointer", {1, 'a', 0xC0}, 0, true},
        {"a pointer to the end or beyond", {0xC0, 0x02}, 0, true},
        {"a pointer to a cut name", {0xC0, 0x02, 5, 'a'}, 0, true},
        {"a pointer loop", {0xC0, 0x00}, 0, false},
        {"a reserved label kind", {0x40, 0}, 0, false},
        {"over 255 bytes, whole",
         [] {
             // 150 labels of one byte each, the length and the content both 1, then the root: 301
             // bytes. The last case is the same without the final zero, so only the missing end
             // changes the kind.
             bytes b(301, 1);
             b[300] = 0;
             return b;
         }(),
         0, false},
        // Over 255 bytes, but the end comes first in the reading: cut off.
        {"a long name cut at the end", bytes(300, 1), 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        const exact m(c.msg);
        char text[NAME_TEXT_SIZE];
        std::uint8_t wire[NAME_WIRE_MAX];
        const std::uint8_t want[] = {1, 'a', 0};
        bool equal = true;
        // Each take gets its own reader, since a failure sticks and the first would otherwise
        // decide the result of the other two.
        wire_reader as_text = m.reader(c.at);
        wire_reader as_wire = m.reader(c.at);
        wire_reader compared = m.reader(c.at);
        EXPECT_FALSE(wire_take_name(as_text, text, sizeof text));
        EXPECT_FALSE(wire_take_name_wire(as_wire, wire, sizeof wire));
        EXPECT_FALSE(wire_take_name_equal(compared, want, equal));
        for (const wire_reader &r : {as_text, as_wire, compared}) {
            EXPECT_FALSE(wire_ok(r));
            EXPECT_EQ(r.failure, c.past ? wire_failure::past_end : wire_failure::malformed);
        }
    }
    // A whole name that does not fit the text buffer is no cut: malformed for the take.
    const exact m(bytes{3, 'a', 'b', 'c', 0});
    // "abc" needs four chars with its terminator, one more than there is.
    char small[3];
    wire_reader r = m.reader();
    EXPECT_FALSE(wire_take_name(r, small, sizeof small));
    EXPECT_FALSE(wire_ok(r));
    EXPECT_EQ(r.failure, wire_failure::malformed);
}

// The writer fails with the reader's kinds: a put with no room runs past the end, a name
// whose text cannot be written is malformed; either writes nothing more.
TEST(WireWriter, FailureKinds) {
    struct {
        const char *note;
        int size;
        const char *name;
        wire_failure failure;
        // "ab" takes 1 + 2 + 1 = 4 bytes and the field 2 more, hence 6. A failed put leaves the
        // position after the last whole put, unlike a failed take: 4 when only the field lacks
        // room, 0 when the name fails.
        std::ptrdiff_t pos;
    } cases[] = {
        {"everything fits", 8, "ab", wire_failure::none, 6},
        {"no room for the field after the name", 5, "ab", wire_failure::past_end, 4},
        {"no room for the name", 3, "ab", wire_failure::past_end, 0},
        {"an empty label", 8, "a..b", wire_failure::malformed, 0},
        {"a bad escape", 8, "a\\999", wire_failure::malformed, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        std::uint8_t buf[8] = {};
        // The writer's limit is the size of the case, which may be less than the 8 bytes of buf
        // but must not be more.
        wire_writer w = wire_write(buf, c.size);
        wire_put_name(w, c.name, 0);
        wire_put16(w, 0x0102);
        EXPECT_EQ(w.failure, c.failure);
        EXPECT_EQ(wire_ok(w), c.failure == wire_failure::none);
        EXPECT_EQ(w.pos, c.pos);
        // With size 5 and position 4 one byte would still fit, so an unmoved position there shows
        // that the failure, not the room, stops the put.
        wire_put8(w, 7);
        if (c.failure != wire_failure::none) {
            EXPECT_EQ(w.pos, c.pos) << "the failure sticks";
        }
    }
}

} // namespace
