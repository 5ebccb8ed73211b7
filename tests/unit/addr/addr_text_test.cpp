/*
 * Checks the conversion of IPv4 and IPv6 addresses from text to bytes and of IPv6 addresses back
 * to text, mostly through tables of edge cases. The parsing tables fill the destination with a
 * marker byte first, so a rejected text is also shown to leave it unchanged. The formatting table
 * tries each address with a buffer one character too small, then with one that just fits, and
 * parses the result to get the same bytes back. Tests that look at the error code clear it before
 * the call, since a value left by an earlier call could pass for the expected one.
 */
#include "addr/addr.h"
#include "platform/platform.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace dnsstub;

namespace {

using v4 = std::array<std::uint8_t, 4>;
using v6 = std::array<std::uint8_t, 16>;

// Neither zero nor part of the IPv4 results, so a byte that was never written is easy to tell from
// one set to 0.
constexpr std::uint8_t UNTOUCHED = 0xAB;

// Sixteen bytes from eight 16-bit groups.
v6 groups(std::array<std::uint16_t, 8> g) {
    // The high byte of each group goes first, which is network order on any host. The group 0x0102
    // becomes the bytes 1 and 2, so the groups 0x0102, 0x0304 at the end are the same bytes as the
    // tail 1.2.3.4.
    v6 b{};
    for (std::size_t i = 0; i < g.size(); ++i) {
        b[2 * i] = static_cast<std::uint8_t>(g[i] >> 8);
        b[2 * i + 1] = static_cast<std::uint8_t>(g[i] & 0xFF);
    }
    return b;
}

// The bytes are compared only when valid is true; rejected rows leave them empty.
struct pton4_case {
    const char *note;
    std::string text;
    bool valid;
    v4 bytes;
};

TEST(AddrPton4, Table) {
    // A valid text has exactly four decimal parts with values up to 255 and nothing before or
    // after them. The limit is on the value and not on the number of digits, so ten digits that
    // come to 1 are accepted. A leading zero does not make a part octal here, unlike in inet_aton.
    const std::vector<pton4_case> cases = {
        {"plain", "1.2.3.4", true, {1, 2, 3, 4}},
        {"leading zeros are decimal", "01.02.03.004", true, {1, 2, 3, 4}},
        {"bounds", "0.0.255.255", true, {0, 0, 255, 255}},
        {"many leading zeros", "0000000001.2.3.4", true, {1, 2, 3, 4}},
        {"three parts", "1.2.3", false, {}},
        {"trailing space", "1.2.3.4 ", false, {}},
        {"hex prefix", "0x1.2.3.4", false, {}},
        {"five parts", "1.2.3.4.5", false, {}},
        {"part above 255", "256.1.2.3", false, {}},
        {"last part above 255", "1.2.3.256", false, {}},
        {"trailing dot", "1.2.3.4.", false, {}},
        {"trailing dot after three", "1.2.3.", false, {}},
        {"leading dot", ".1.2.3", false, {}},
        {"double dot", "1..2.3", false, {}},
        {"sign", "+1.2.3.4", false, {}},
        {"empty", "", false, {}},
        {"letter", "1.2.3.a", false, {}},
    };
    for (const pton4_case &c : cases) {
        SCOPED_TRACE(c.note);
        v4 dst;
        dst.fill(UNTOUCHED);
        EXPECT_EQ(addr_pton(ADDR_FAMILY_V4, c.text.c_str(), dst.data()), c.valid ? 1 : 0);
        if (c.valid)
            EXPECT_EQ(dst, c.bytes);
        else
            EXPECT_EQ(dst, (v4{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}));
    }
}

// As in the IPv4 table, the bytes have a meaning only for valid rows.
struct pton6_case {
    const char *note;
    std::string text;
    bool valid;
    v6 bytes;
};

TEST(AddrPton6, Table) {
    // The groups must come to eight, with a dotted tail counting as two and a double colon
    // standing for at least one. So six groups and a tail fit, seven and a tail make nine and
    // fail, and a double colon beside eight groups fails. Groups are limited by value: 00001 is 1,
    // while fffff is too big. One single colon is accepted at the end, but only if the address is
    // already complete without it: "::1:" passes and "1:" does not.
    const std::vector<pton6_case> cases = {
        {"all zero", "::", true, v6{}},
        {"loopback", "::1", true, groups({0, 0, 0, 0, 0, 0, 0, 1})},
        {"trailing double colon", "1::", true, groups({1, 0, 0, 0, 0, 0, 0, 0})},
        {"eight groups", "1:2:3:4:5:6:7:8", true, groups({1, 2, 3, 4, 5, 6, 7, 8})},
        {"mapped tail", "::ffff:1.2.3.4", true, groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304})},
        {"compatible tail", "::1.2.3.4", true, groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304})},
        {"tail after six groups", "1:2:3:4:5:6:1.2.3.4", true,
         groups({1, 2, 3, 4, 5, 6, 0x0102, 0x0304})},
        {"five digits that fit", "00001::", true, groups({1, 0, 0, 0, 0, 0, 0, 0})},
        {"single trailing colon completes a group", "1:2:3:4:5:6:7:8:", true,
         groups({1, 2, 3, 4, 5, 6, 7, 8})},
        {"single trailing colon after a gap", "::1:", true, groups({0, 0, 0, 0, 0, 0, 0, 1})},
        {"double colon for one group at the end", "1:2:3:4:5:6:7::", true,
         groups({1, 2, 3, 4, 5, 6, 7, 0})},
        {"double colon for one group at the start", "::2:3:4:5:6:7:8", true,
         groups({0, 2, 3, 4, 5, 6, 7, 8})},
        {"upper and mixed case", "ABCD:ef01:AbCd::", true,
         groups({0xABCD, 0xEF01, 0xABCD, 0, 0, 0, 0, 0})},
        {"gap in the middle", "1:2::7:8", true, groups({1, 2, 0, 0, 0, 0, 7, 8})},
        {"tail with leading zeros", "::ffff:001.002.003.004", true,
         groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304})},
        {"single leading colon", ":1::", false, {}},
        {"triple colon", "1:::2", false, {}},
        {"two double colons", "1::2::3", false, {}},
        {"group above 0xffff", "fffff::", false, {}},
        {"seven groups", "1:2:3:4:5:6:7", false, {}},
        {"nine groups", "1:2:3:4:5:6:7:8:9", false, {}},
        {"tail after seven groups", "1:2:3:4:5:6:7:1.2.3.4", false, {}},
        {"tail of three parts", "::1.2.3", false, {}},
        {"IPv4 alone", "1.2.3.4", false, {}},
        {"double colon standing for no group", "1:2:3:4::5:6:7:8", false, {}},
        {"eight groups then a double colon", "1:2:3:4:5:6:7:8::", false, {}},
        {"double colon then eight groups", "::1:2:3:4:5:6:7:8", false, {}},
        {"six groups and tail around a double colon", "1:2:3::4:5:6:1.2.3.4", false, {}},
        {"lone colon", ":", false, {}},
        {"empty", "", false, {}},
        {"seven groups and a single trailing colon", "1:2:3:4:5:6:7:", false, {}},
        {"one group and a colon", "1:", false, {}},
        {"not a hex digit", "1::g", false, {}},
        {"trailing space", "::1 ", false, {}},
        {"tail not at the end", "::1.2.3.4:5", false, {}},
        {"tail part above 255", "::ffff:1.2.3.256", false, {}},
        {"tail led by a hex group", "::a1.2.3.4", false, {}},
        {"empty group before a tail", "::.1.2.3", false, {}},
    };
    for (const pton6_case &c : cases) {
        SCOPED_TRACE(c.note);
        v6 dst;
        dst.fill(UNTOUCHED);
        EXPECT_EQ(addr_pton(ADDR_FAMILY_V6, c.text.c_str(), dst.data()), c.valid ? 1 : 0) << c.text;
        if (c.valid) {
            EXPECT_EQ(dst, c.bytes);
        } else {
            // The whole array is compared, so groups written before the error was found would
            // show.
            v6 untouched;
            untouched.fill(UNTOUCHED);
            EXPECT_EQ(dst, untouched);
        }
    }
}

TEST(AddrPton, UnknownFamilySetsInvalidArgument) {
    // Zeros serve as the marker here: had "::1" been parsed after all, the last byte would be 1.
    v6 dst{};
    os_set_error(0);
    // 23 is AF_INET6 on Windows. The library has family numbers of its own and must refuse this
    // one even though the text is a good IPv6 address.
    EXPECT_EQ(addr_pton(23, "::1", dst.data()), 0) << "the platform's 23 is not ours";
    EXPECT_EQ(WSAGetLastError(), ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(dst, v6{});
}

// The text is the expected result and its length also sets the two buffer sizes that are tried.
struct ntop_case {
    const char *note;
    v6 bytes;
    std::string text;
};

TEST(AddrNtop, Table) {
    // The longest run of at least two zero groups becomes the double colon, and the first one wins
    // a tie. A dotted tail appears only if that run starts at group 0 and is either six groups
    // long, or five with ffff after it. That is why "::1", with a run of seven, has no tail, and
    // why fffe in place of ffff gives "::fffe:102:304".
    const std::vector<ntop_case> cases = {
        {"all zero", v6{}, "::"},
        {"loopback is not a tail", groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {"run to the end", groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {"longer run wins", groups({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
        {"first of equal runs wins", groups({1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4"},
        {"single zero stays", groups({1, 0, 2, 3, 4, 5, 6, 7}), "1:0:2:3:4:5:6:7"},
        {"single zero at the end stays", groups({1, 2, 3, 4, 5, 6, 7, 0}), "1:2:3:4:5:6:7:0"},
        {"no zeros", groups({0, 1, 0, 1, 0, 1, 0, 1}), "0:1:0:1:0:1:0:1"},
        {"two zeros at the end", groups({1, 2, 3, 4, 5, 6, 0, 0}), "1:2:3:4:5:6::"},
        {"mapped tail", groups({0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}), "::ffff:1.2.3.4"},
        {"compatible tail", groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::1.2.3.4"},
        {"mapped zero address", groups({0, 0, 0, 0, 0, 0xFFFF, 0, 0}), "::ffff:0.0.0.0"},
        {"compatible with a zero last group", groups({0, 0, 0, 0, 0, 0, 0xFFFF, 0}),
         "::255.255.0.0"},
        {"not mapped: fffe", groups({0, 0, 0, 0, 0, 0xFFFE, 0x0102, 0x0304}), "::fffe:102:304"},
        {"not mapped: five-zero run, group 5 is 1", groups({0, 0, 0, 0, 0, 1, 0, 0}), "::1:0:0"},
        {"run of four then ffff", groups({0, 0, 0, 0, 1, 0xFFFF, 0x0102, 0x0304}),
         "::1:ffff:102:304"},
        {"run of seven at the end", groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {"run of seven at the start, ffff", groups({0, 0, 0, 0, 0, 0, 0, 0xFFFF}), "::ffff"},
        {"tail rule needs the run at 0", groups({1, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "1::102:304"},
        {"lower case, no leading zeros",
         groups({0xABCD, 0x00EF, 0x0A0B, 0x000C, 0xD000, 0x0E00, 0x00F0, 0xFFFF}),
         "abcd:ef:a0b:c:d000:e00:f0:ffff"},
        {"longest text", groups({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}),
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"longest tail", groups({0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF}), "::ffff:255.255.255.255"},
    };
    for (const ntop_case &c : cases) {
        SCOPED_TRACE(c.note);
        // The length without the NUL, so this size is one too small and length + 1 fits exactly.
        // For "::" the two sizes are 2 and 3.
        const int length = static_cast<int>(c.text.size());
        // The extra characters keep the '#' looked at behind the NUL inside the array, even for a
        // text that fills ADDR_V6_TEXT_SIZE.
        std::array<char, ADDR_V6_TEXT_SIZE + 2> dst;

        dst.fill('#');
        os_set_error(0);
        EXPECT_EQ(addr_ntop(ADDR_FAMILY_V6, c.bytes.data(), dst.data(), length), nullptr)
            << "no room for the NUL";
        // The error must be visible through the Winsock call and through the plain Win32 call.
        EXPECT_EQ(WSAGetLastError(), ERROR_NO_SPACE);
        EXPECT_EQ(static_cast<int>(GetLastError()), ERROR_NO_SPACE);
        EXPECT_EQ(dst[0], '#') << "dst untouched";

        dst.fill('#');
        // An ASSERT, since after a failure dst would hold no NUL and building a string from it
        // would read past its end.
        ASSERT_EQ(addr_ntop(ADDR_FAMILY_V6, c.bytes.data(), dst.data(), length + 1), dst.data());
        EXPECT_EQ(std::string(dst.data()), c.text);
        EXPECT_EQ(dst[static_cast<std::size_t>(length) + 1], '#') << "nothing past the NUL";

        v6 back;
        // Reads back through the IPv6 parser directly, without the choice by family that addr_pton
        // makes.
        ASSERT_EQ(addr_pton6(dst.data(), back.data()), 1) << "the text reads back";
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(AddrNtop, BadArguments) {
    const v6 bytes{};
    char dst[ADDR_V6_TEXT_SIZE];
    os_set_error(0);
    EXPECT_EQ(addr_ntop(ADDR_FAMILY_V6, bytes.data(), dst, 0), nullptr);
    EXPECT_EQ(WSAGetLastError(), ERROR_NO_SPACE);
    os_set_error(0);
    // The size is signed. A negative one must count as no room; turned into an unsigned number it
    // would look like a huge buffer.
    EXPECT_EQ(addr_ntop(ADDR_FAMILY_V6, bytes.data(), dst, -5), nullptr);
    EXPECT_EQ(WSAGetLastError(), ERROR_NO_SPACE);
    os_set_error(0);
    // Only the direction from text to bytes takes the IPv4 family. Here it is refused as an
    // invalid argument although the buffer is large enough.
    EXPECT_EQ(addr_ntop(ADDR_FAMILY_V4, bytes.data(), dst, sizeof dst), nullptr);
    EXPECT_EQ(WSAGetLastError(), ERROR_INVALID_ARGUMENT);
}

} // namespace
