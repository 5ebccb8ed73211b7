#include "platform/platform.h"
#include "support/name_readers.h"
#include "wire/wire.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace dnsstub;

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int FAIL = -1;

// The count must not be negative, since the cast would turn it into a huge size.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A text name of labels of the given lengths, all made of `c`.
std::string text_of(std::initializer_list<int> lengths, char c = 'x') {
    std::string text;
    for (int n : lengths) {
        // Dots go between labels, so the text has no final dot: lengths 63 and 1 give 65
        // characters.
        if (!text.empty()) text += '.';
        text += repeat(c, n);
    }
    return text;
}

// The same name in wire form.
bytes wire_of(std::initializer_list<int> lengths, std::uint8_t c = 'x') {
    bytes wire;
    for (int n : lengths) {
        wire.push_back(static_cast<std::uint8_t>(n));
        wire.insert(wire.end(), static_cast<std::size_t>(n), c);
    }
    // The zero byte is the empty root label that ends the name. Lengths 63, 63, 63 and 61 thus
    // make 64 + 64 + 64 + 62 + 1 = 255 bytes, the longest name allowed; one more letter makes 256.
    wire.push_back(0);
    return wire;
}

// Checks the code through both getters, which must agree. The cast is there because GetLastError
// returns an unsigned value.
void expect_code(int expected) {
    EXPECT_EQ(WSAGetLastError(), expected);
    EXPECT_EQ(static_cast<int>(GetLastError()), expected);
}

// The count must be at least 1, because the first label is written before the loop.
std::string one_byte_labels(int count) {
    std::string text = "a";
    for (int i = 1; i < count; ++i)
        text += ".a";
    return text;
}

// A label takes two bytes here and the end one: 127 labels make 255 bytes and still fit, 128 make
// 257 and do not.
bytes one_byte_wire(int count) {
    bytes wire;
    for (int i = 0; i < count; ++i) {
        wire.push_back(1);
        wire.push_back('a');
    }
    wire.push_back(0);
    return wire;
}

struct compressed {
    int result;
    bytes out;
};

compressed compress(const std::string &text, int dstsize = 512) {
    // One byte more than the codec is told about, so there is a block to point at even when
    // dstsize is 0.
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstsize) + 1, 0xEE);
    const int r = name_compress(text.c_str(), dst.data(), dstsize);
    compressed c{r, {}};
    // On failure the output stays empty, so a caller of this wrapper does not see a half-written
    // name.
    if (r > 0) c.out.assign(dst.begin(), dst.begin() + r);
    return c;
}

struct compress_case {
    const char *note;
    std::string text;
    int dstsize;
    bytes wire; // empty: the call fails with 10040
};

TEST(NameCompress, Table) {
    // The size given must leave one byte free after the name: "a" encodes to 3 bytes and needs 4,
    // a 255-byte name needs 256. An escape counts as the one byte it stands for, so 60 letters and
    // four decimal escapes make a label of 64 bytes and fail.
    const std::vector<compress_case> cases = {
        {"empty text is the root", "", 512, {0}},
        {"lone dot is the root", ".", 512, {0}},
        {"root needs a free byte after it", "", 1, {}},
        {"root with exactly one byte to spare", ".", 2, {0}},
        {"labels", "a.bc", 512, {1, 'a', 2, 'b', 'c', 0}},
        {"final dot changes nothing", "a.bc.", 512, {1, 'a', 2, 'b', 'c', 0}},
        {"two final dots drop", "a..", 512, {1, 'a', 0}},
        {"three final dots fail", "a...", 512, {}},
        {"leading dot is an empty label", ".a", 512, {}},
        {"inner double dot is an empty label", "a..b", 512, {}},
        {"decimal escape", "\\065", 512, {1, 0x41, 0}},
        {"decimal escape of zero", "a\\000b", 512, {3, 'a', 0, 'b', 0}},
        {"decimal escape of 255", "\\255", 512, {1, 0xFF, 0}},
        {"decimal escape above 255", "\\256", 512, {}},
        {"decimal escape cut by the end", "\\12", 512, {}},
        {"decimal escape with one digit then end", "\\1", 512, {}},
        {"decimal escape with a letter second", "\\1a2", 512, {}},
        {"decimal escape with a letter third", "\\12a", 512, {}},
        {"escaped dot stays in the label", "a\\.b.c", 512, {3, 'a', '.', 'b', 1, 'c', 0}},
        {"escaped backslash", "\\\\", 512, {1, '\\', 0}},
        {"escaped letter is itself", "\\q", 512, {1, 'q', 0}},
        {"trailing lone backslash is ignored", "ab\\", 512, {2, 'a', 'b', 0}},
        {"backslash after the last dot is ignored", "a.\\", 512, {1, 'a', 0}},
        {"63-byte label", text_of({63}), 512, wire_of({63})},
        {"64-byte label", text_of({64}), 512, {}},
        {"64-byte label before a dot", text_of({64, 1}), 512, {}},
        {"64 bytes through escapes", repeat('a', 60) + "\\066\\067\\068\\069", 512, {}},
        {"255-byte name", text_of({63, 63, 63, 61}), 256, wire_of({63, 63, 63, 61})},
        {"255-byte name fully qualified", text_of({63, 63, 63, 61}) + ".", 256,
         wire_of({63, 63, 63, 61})},
        {"255-byte name leaves no free byte", text_of({63, 63, 63, 61}), 255, {}},
        {"256-byte name", text_of({63, 63, 63, 62}), 512, {}},
        {"256-byte name through a final dot", text_of({63, 63, 63, 62}) + ".", 512, {}},
        {"255-byte name then dot and lone backslash", text_of({63, 63, 63, 61}) + ".\\", 512,
         wire_of({63, 63, 63, 61})},
        {"256-byte name then dot and lone backslash", text_of({63, 63, 63, 62}) + ".\\", 512, {}},
        {"128 one-byte labels make 257 bytes", one_byte_labels(128), 512, {}},
        {"127 one-byte labels make 255 bytes", one_byte_labels(127), 256, one_byte_wire(127)},
        {"3-byte name in dstsize 3", "a", 3, {}},
        {"3-byte name in dstsize 4", "a", 4, {1, 'a', 0}},
        {"no room at all", "a", 0, {}},
    };
    for (const compress_case &c : cases) {
        SCOPED_TRACE(c.note);
        os_set_error(0);
        const compressed got = compress(c.text, c.dstsize);
        // An empty vector can stand for failure because no name encodes to nothing; even the root
        // takes one byte.
        if (c.wire.empty()) {
            EXPECT_EQ(got.result, FAIL);
            expect_code(WSAEMSGSIZE);
        } else {
            EXPECT_EQ(got.result, static_cast<int>(c.wire.size()));
            EXPECT_EQ(got.out, c.wire);
        }
    }
}

TEST(NameCompress, NeverWritesPastDstsize) {
    // The free byte after the name stays untouched, and so does everything behind it.
    std::array<std::uint8_t, 9> dst;
    dst.fill(0xEE);
    // The labels take 3 + 2 bytes and the end one, so the name fills dst[0] to dst[5] and dst[6]
    // is the byte that has to stay free.
    ASSERT_EQ(name_compress("ab.c", dst.data(), 7), 6); // 2 a b 1 c 0
    EXPECT_EQ(dst[6], 0xEE);
    dst.fill(0xEE);
    // This name needs 4 + 2 + 1 = 7 bytes, which would fill the size given and leave nothing free.
    // What a failed call leaves inside those 7 bytes is not checked, just that the two behind them
    // are untouched.
    EXPECT_EQ(name_compress("abc.d", dst.data(), 7), FAIL); // 7 bytes
    EXPECT_EQ(dst[7], 0xEE);
    EXPECT_EQ(dst[8], 0xEE);
}

struct expanded {
    int result;
    std::string text;
};

// Takes the start of the name as an offset into the whole message, because compression pointers
// count from the start of the message and not from the name.
expanded expand(const bytes &msg, std::size_t src, int dstsize = NAME_TEXT_SIZE) {
    // Filled with '#' and not with zeros, so the terminating NUL has to come from name_expand.
    std::vector<char> dst(static_cast<std::size_t>(dstsize) + 1, '#');
    const std::uint8_t *m = msg.data();
    const int r = name_expand(m, m + msg.size(), m + src, dst.data(), dstsize);
    // The text is read after success alone, since a failed call may have left no terminator in the
    // buffer.
    return {r, r >= 0 ? std::string(dst.data()) : std::string()};
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The result is the number of message bytes the name takes up at src, not the length of its text.
// A pointer counts as two bytes and ends the count: "www" and a pointer take 1 + 3 + 2 = 6 bytes,
// though the text has 15 characters.
struct expand_case {
    const char *note;
    bytes msg;
    std::size_t src;
    int dstsize;
    int result; // FAIL: -1 with 10040
    std::string text;
};

TEST(NameExpand, Table) {
    // The length limit applies to the name once its pointers are followed. Three full labels and a
    // pointer take 192 + 2 = 194 bytes, so the target starts at offset 194; a 61-byte label there
    // brings the name to 192 + 62 + 1 = 255 bytes, and a 62-byte label brings it to 256, which
    // fails. The output size has to cover the text as escaped and its NUL: one space becomes four
    // characters and needs 5.
    const std::vector<expand_case> cases = {
        {"root", {0x00}, 0, 16, 1, ""},
        {"pointer to the root", {0x00, 0xC0, 0x00}, 1, 16, 2, ""},
        {"root needs room for the lone dot", {0x00}, 0, 2, 1, ""},
        {"root with dstsize 1", {0x00}, 0, 1, FAIL, ""},
        {"two labels", {1, 'a', 2, 'b', 'c', 0}, 0, 16, 6, "a.bc"},
        {"text needs length + 1", {1, 'a', 2, 'b', 'c', 0}, 0, 5, 6, "a.bc"},
        {"one byte short", {1, 'a', 2, 'b', 'c', 0}, 0, 4, FAIL, ""},
        // 0: "example" "com" root; 13: "www" then a pointer to 0.
        {"compressed suffix",
         {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 3, 'w', 'w', 'w', 0xC0, 0},
         13,
         64,
         6,
         "www.example.com"},
        // 0: root; 1: pointer to 0; 3: pointer to 1; 5: pointer to 3.
        {"chain of pointers backwards", {0x00, 0xC0, 0x00, 0xC0, 0x01, 0xC0, 0x03}, 5, 16, 2, ""},
        {"pointer to itself", {0xC0, 0x00}, 0, 16, FAIL, ""},
        {"two pointers at each other", {0xC0, 0x02, 0xC0, 0x00}, 0, 16, FAIL, ""},
        {"loop through a label", {1, 'a', 0xC0, 0x00}, 0, 16, FAIL, ""},
        {"loop after a real prefix", {0, 2, 'a', 'b', 0xC0, 0x01}, 1, 16, FAIL, ""},
        {"pointer offset at eom", {0xC0, 0x02}, 0, 16, FAIL, ""},
        {"pointer offset past eom", {0xC0, 0x40, 0x00}, 0, 16, FAIL, ""},
        {"largest offset", {0xFF, 0xFF, 0x00}, 0, 16, FAIL, ""},
        {"pointer's second byte beyond the message", {1, 'a', 0xC0}, 0, 16, FAIL, ""},
        {"lone pointer byte", {0xC0}, 0, 16, FAIL, ""},
        {"label ends at the last byte", {1, 'a'}, 0, 16, FAIL, ""},
        {"label runs past eom", {5, 'a', 'b'}, 0, 16, FAIL, ""},
        {"top bits 01", {0x41, 'a', 0}, 0, 16, FAIL, ""},
        {"length byte 64", concat({{64}, bytes(64, 'a'), {0}}), 0, 128, FAIL, ""},
        {"top bits 10", {0x81, 'a', 0}, 0, 16, FAIL, ""},
        {"src at eom", {0x00}, 1, 16, FAIL, ""},
        {"63-byte label", wire_of({63}), 0, 128, 65, text_of({63})},
        {"255-byte name", wire_of({63, 63, 63, 61}), 0, NAME_TEXT_SIZE, 255,
         text_of({63, 63, 63, 61})},
        {"256-byte name", wire_of({63, 63, 63, 62}), 0, NAME_TEXT_SIZE, FAIL, ""},
        // 0: 63+63+63 bytes of labels ending in a pointer to 194: a 61-byte label, root.
        {"255 bytes reached through a pointer",
         concat({{63},
                 bytes(63, 'x'),
                 {63},
                 bytes(63, 'x'),
                 {63},
                 bytes(63, 'x'),
                 {0xC0, 194},
                 {61},
                 bytes(61, 'x'),
                 {0}}),
         0, NAME_TEXT_SIZE, 194, text_of({63, 63, 63, 61})},
        {"256 bytes reached through a pointer",
         concat({{63},
                 bytes(63, 'x'),
                 {63},
                 bytes(63, 'x'),
                 {63},
                 bytes(63, 'x'),
                 {0xC0, 194},
                 {62},
                 bytes(62, 'x'),
                 {0}}),
         0, NAME_TEXT_SIZE, FAIL, ""},
        {"space byte", {1, ' ', 0}, 0, 16, 3, "\\032"},
        {"byte 0xFF", {1, 0xFF, 0}, 0, 16, 3, "\\255"},
        {"byte 0x00", {1, 0x00, 0}, 0, 16, 3, "\\000"},
        {"byte 0x7F", {1, 0x7F, 0}, 0, 16, 3, "\\127"},
        {"printable edges", {2, 0x21, 0x7E, 0}, 0, 16, 4, "!~"},
        {"bytes always escaped",
         {6, '"', '$', '.', ';', '@', '\\', 0},
         0,
         32,
         8,
         "\\\"\\$\\.\\;\\@\\\\"},
        {"escape counts in dstsize", {1, 0x20, 0}, 0, 5, 3, "\\032"},
        {"escape one byte short", {1, 0x20, 0}, 0, 4, FAIL, ""},
    };
    for (const expand_case &c : cases) {
        SCOPED_TRACE(c.note);
        os_set_error(0);
        const expanded got = expand(c.msg, c.src, c.dstsize);
        EXPECT_EQ(got.result, c.result);
        if (c.result == FAIL)
            expect_code(WSAEMSGSIZE);
        else
            EXPECT_EQ(got.text, c.text);
    }
}

TEST(NameExpand, SrcBeforeMessageFails) {
    const std::uint8_t buf[] = {0x00, 0x00};
    char dst[8];
    os_set_error(0);
    // The message is said to start at the second byte while the name starts at the first. That
    // byte is a zero and would read as the root, so the failure can come from the bounds check
    // alone.
    EXPECT_EQ(name_expand(buf + 1, buf + 2, buf, dst, sizeof dst), FAIL);
    expect_code(WSAEMSGSIZE);
}

TEST(NameExpand, EveryPointerTargetTerminates) {
    // A two-byte message reachable from every 14-bit offset: each either resolves or fails,
    // and no offset makes the walk leave the buffer (the sanitizer build watches).
    for (int hi = 0; hi < 256; ++hi) {
        // Steps of 17 visit 0, 17 and so on up to 255, 16 low bytes for each high byte, so both
        // ends of the range are covered at a sixteenth of the work.
        for (int lo = 0; lo < 256; lo += 17) {
            const bytes msg = {static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo)};
            for (std::size_t src = 0; src < msg.size(); ++src) {
                const expanded got = expand(msg, src, 16);
                // The message has two bytes, so a larger count would mean that the walk had gone
                // past its end. Failure is -1 and passes too.
                EXPECT_LE(got.result, 2);
            }
        }
    }
}

TEST(NameUnpack, StaysInsideItsBounds) {
    // The bytes just past eom and past outsize are valid continuations, so a reader that
    // overstepped either bound would succeed instead of failing.
    std::array<std::uint8_t, 300> out;
    out.fill(0xEE);
    const bytes longest = wire_of({63, 63, 63, 62}); // 256 bytes
    os_set_error(0);
    // The input is a complete name of 64 + 64 + 64 + 63 + 1 = 256 bytes, one more than the output
    // may take, so what fails here is the output limit and not the message bound.
    EXPECT_EQ(name_unpack(longest.data(), longest.data() + longest.size(), longest.data(),
                          out.data(), NAME_WIRE_MAX),
              FAIL);
    expect_code(WSAEMSGSIZE);
    EXPECT_EQ(out[NAME_WIRE_MAX], 0xEE) << "nothing written past outsize";

    const bytes msg = {1, 'a', 0}; // eom is set before the zero byte
    EXPECT_EQ(name_unpack(msg.data(), msg.data() + 2, msg.data(), out.data(), NAME_WIRE_MAX), FAIL);
    // 0: two root names; 2: a pointer to offset 4, the byte at eom.
    const bytes ptr = {0x00, 0x00, 0xC0, 0x04, 0x00};
    // Following the pointer would find a zero byte at offset 4 and give the root, so the target
    // has to be checked against the end before it is read.
    EXPECT_EQ(name_unpack(ptr.data(), ptr.data() + 4, ptr.data() + 2, out.data(), NAME_WIRE_MAX),
              FAIL);
}

// Random wire names: labels of 1-63 bytes of any value, totals up to exactly 255.
bytes random_name(std::mt19937 &rng) {
    // Picks the total length first and then cuts it into labels, so that the name comes out at
    // exactly that length. A total of 1 is the root alone.
    std::uniform_int_distribution<int> total_pick(0, 255);
    int total = total_pick(rng);
    // Multiples of 4 are 64 of the 256 possible picks, and 0, which is no valid length, is among
    // them.
    if (total % 4 == 0) total = NAME_WIRE_MAX; // a quarter at the limit
    // After the root the shortest name is a length byte, one letter and the final zero, 3 bytes.
    if (total == 2) total = 3;                 // no name has 2 bytes
    bytes wire;
    int remaining = total - 1; // bytes for labels; the zero byte is reserved
    std::uniform_int_distribution<int> byte_pick(0, 255);
    auto add_label = [&](int n) {
        wire.push_back(static_cast<std::uint8_t>(n));
        for (int i = 0; i < n; ++i)
            wire.push_back(static_cast<std::uint8_t>(byte_pick(rng)));
        // A label uses up its own bytes and the length byte before them.
        remaining -= n + 1;
    };
    // Goes on while the rest is too long for one last label, which can take 63 bytes and its
    // length byte.
    while (remaining - 1 > 63) {
        // The cap keeps at least 2 bytes for the last label. With 65 left, the cap is 62: such a
        // label uses 63 bytes and leaves 2. A label of 63 would leave a single byte, which no
        // label can fill.
        std::uniform_int_distribution<int> len_pick(1, std::min(63, remaining - 3));
        add_label(len_pick(rng));
    }
    // The last label takes exactly what is left; there is nothing to add when the total was 1.
    if (remaining >= 2) add_label(remaining - 1);
    wire.push_back(0);
    return wire;
}

TEST(NameCodec, SeededRoundTrip) {
    // The seed is fixed so that a failing round can be run again with the same names.
    std::mt19937 rng(20240611);
    std::array<bool, 256> seen{};
    int at_limit = 0;
    for (int round = 0; round < 3000; ++round) {
        const bytes wire = random_name(rng);
        ASSERT_LE(wire.size(), 255u);
        // Marks length bytes and the final zero as well as the bytes inside labels.
        for (std::size_t i = 0; i < wire.size(); ++i)
            seen[wire[i]] = true;
        at_limit += wire.size() == 255u;
        SCOPED_TRACE("round " + std::to_string(round));
        const expanded text = expand(wire, 0);
        ASSERT_EQ(text.result, static_cast<int>(wire.size()));
        for (char ch : text.text) {
            const auto u = static_cast<unsigned char>(ch);
            // Spaces, control bytes and bytes from 0x7F up must have been turned into escapes, so
            // what is left is printable ASCII.
            ASSERT_TRUE(u >= 0x21 && u <= 0x7E) << "unprintable character " << int{u};
        }
        // 256 is the smallest size that takes the longest name, 255 bytes and the free one after
        // it.
        const compressed back = compress(text.text, 256);
        ASSERT_EQ(back.result, static_cast<int>(wire.size())) << text.text;
        // The random names hold no pointers, so the trip back must give the same bytes and not
        // just an equivalent name.
        ASSERT_EQ(back.out, wire) << text.text;
    }
    // Tests the generator and not the codec: if some byte value were never drawn, the rounds above
    // would prove less than they seem to.
    for (int v = 0; v < 256; ++v)
        EXPECT_TRUE(seen[static_cast<std::size_t>(v)]) << "byte value " << v << " never drawn";
    // About a quarter of the 3000 rounds, some 760, should be at the limit, so 100 leaves a wide
    // margin for chance.
    EXPECT_GT(at_limit, 100);
}

TEST(WireFields, HighBitsStayUnsigned) {
    const std::uint8_t p[] = {0xFE, 0x81, 0x80, 0x7F};
    EXPECT_EQ(wire_get16(p), 0xFE81u);
    EXPECT_EQ(wire_get32(p), 0xFE81807Fu);
    std::uint8_t out[2] = {0, 0};
    wire_put16(out, 0xBEEF);
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[1], 0xEF);
}

} // namespace
