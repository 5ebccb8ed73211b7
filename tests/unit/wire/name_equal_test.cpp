#include "platform/platform.h"
#include "support/name_readers.h"
#include "wire/wire.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace dnsstub;

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int FAIL = -1;

// The comparison of the name at `at` in msg: the bytes it took, or FAIL.
int compare_at(const bytes &msg, int at, const std::uint8_t *want, bool &equal) {
    wire_reader r = wire_read(msg.data(), static_cast<std::ptrdiff_t>(msg.size()), at);
    if (!wire_take_name_equal(r, want, equal)) return FAIL;
    return static_cast<int>(r.pos - at);
}

// www.bench.test in wire form, the name every case below is compared with.
const bytes WANT = {3, 'w', 'w', 'w', 5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 't', 0};

struct equal_case {
    const char *note;
    bytes msg; // the name under test starts at `at`
    int at;
    bytes want;
    int used;
    bool equal;
};

TEST(NameEqual, Table) {
    const std::vector<equal_case> cases = {
        {"the same name", WANT, 0, WANT, 16, true},
        {"other letter case",
         {3, 'W', 'w', 'W', 5, 'B', 'E', 'N', 'C', 'H', 4, 't', 'E', 's', 'T', 0},
         0,
         WANT,
         16,
         true},
        // 0: www.bench.test; 16: a pointer to 0.
        {"a pointer to the same name",
         {3, 'w', 'w', 'w', 5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 't', 0, 0xC0, 0},
         16,
         WANT,
         2,
         true},
        // 0: bench.test; 12: "www" then a pointer to 0.
        {"a compressed suffix",
         {5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 't', 0, 3, 'w', 'w', 'w', 0xC0, 0},
         12,
         WANT,
         6,
         true},
        {"a shorter name", {3, 'w', 'w', 'w', 5, 'b', 'e', 'n', 'c', 'h', 0}, 0, WANT, 11, false},
        {"a longer name",
         {3, 'w', 'w', 'w', 5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 't', 1, 'x', 0},
         0,
         WANT,
         18,
         false},
        {"one byte differs",
         {3, 'w', 'w', 'w', 5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 'x', 0},
         0,
         WANT,
         16,
         false},
        {"labels split differently",
         {3, 'w', 'w', 'w', 6, 'b', 'e', 'n', 'c', 'h', 't', 3, 'e', 's', 't', 0},
         0,
         WANT,
         16,
         false},
        // '[' and '{', '@' and '`' differ by the case bit but are not letters.
        {"brackets are not letters", {1, '[', 0}, 0, {1, '{', 0}, 3, false},
        {"at sign and grave accent", {1, '@', 0}, 0, {1, '`', 0}, 3, false},
        {"bytes from 0xC0 up keep their value", {1, 0xC9, 0}, 0, {1, 0xE9, 0}, 3, false},
        {"the root", {0}, 0, {0}, 1, true},
        {"the root against a name", {0}, 0, {1, 'a', 0}, 1, false},
        {"a name against the root", {1, 'a', 0}, 0, {0}, 3, false},
        // The first label differs; the second runs past the message end.
        {"a difference, then an unreadable rest", {1, 'x', 5, 'b', 'e'}, 0, WANT, FAIL, false},
        {"a pointer loop", {0xC0, 0}, 0, WANT, FAIL, false},
        {"a reserved label kind", {0x40, 0}, 0, WANT, FAIL, false},
    };
    for (const equal_case &c : cases) {
        SCOPED_TRACE(c.note);
        os_set_error(0);
        bool equal = !c.equal;
        EXPECT_EQ(compare_at(c.msg, c.at, c.want.data(), equal), c.used);
        EXPECT_EQ(equal, c.equal);
        EXPECT_EQ(WSAGetLastError(), 0) << "the comparison sets no code";
    }
}

TEST(NameEqual, BadArgumentsFail) {
    const bytes msg = WANT;
    bool equal = true;
    EXPECT_EQ(compare_at(msg, 0, nullptr, equal), FAIL);
    EXPECT_FALSE(equal);
    equal = true;
    EXPECT_EQ(compare_at(bytes{}, 0, WANT.data(), equal), FAIL);
    EXPECT_FALSE(equal);
}

// A random name of bytes that matter to a case-blind comparison: both cases of a few
// letters, their neighbours outside the letters, and bytes written escaped.
bytes random_name(std::mt19937 &rng) {
    static const std::uint8_t alphabet[] = {'a', 'A',  'z', 'Z',  '@',  '`', '[', '{',
                                            '.', '\\', 0,   0xC1, 0xE1, '0', '-'};
    std::uniform_int_distribution<int> labels(0, 3), length(1, 3),
        pick(0, static_cast<int>(sizeof alphabet) - 1);
    bytes wire;
    for (int n = labels(rng); n > 0; --n) {
        const int len = length(rng);
        wire.push_back(static_cast<std::uint8_t>(len));
        for (int i = 0; i < len; ++i)
            wire.push_back(alphabet[pick(rng)]);
    }
    wire.push_back(0);
    return wire;
}

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string lowered_text(const bytes &wire) {
    char text[NAME_TEXT_SIZE];
    EXPECT_EQ(name_expand(wire.data(), wire.data() + wire.size(), wire.data(), text, sizeof text),
              static_cast<int>(wire.size()));
    std::string s = text;
    for (char &ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The comparison stands in for comparing the two texts without letter case.
TEST(NameEqual, AgreesWithTheTexts) {
    std::mt19937 rng(20240612);
    int equal_pairs = 0;
    for (int round = 0; round < 20000; ++round) {
        const bytes a = random_name(rng);
        // Every other pair: b is a with some letters' case turned, so equal pairs occur.
        bytes b = random_name(rng);
        if (round % 2 == 0) {
            b = a;
            for (std::uint8_t &byte : b)
                if (is_letter(byte) && rng() % 2 == 0) byte ^= 0x20;
        }
        SCOPED_TRACE("round " + std::to_string(round));
        bool equal = false;
        ASSERT_EQ(compare_at(a, 0, b.data(), equal), static_cast<int>(a.size()));
        ASSERT_EQ(equal, lowered_text(a) == lowered_text(b));
        equal_pairs += equal;
    }
    EXPECT_GT(equal_pairs, 10000);
}

} // namespace
