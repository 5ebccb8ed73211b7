#include "platform/platform.h"
#include "support/name_readers.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace dnsstub;

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int FAIL = -1;

struct read_result {
    int used;
    std::string text;
};

read_result expand_at(const bytes &msg, int at) {
    char text[NAME_TEXT_SIZE] = {};
    const int used =
        name_expand(msg.data(), msg.data() + msg.size(), msg.data() + at, text, sizeof text);
    return {used, used < 0 ? "" : text};
}

// The pointable reading at `at`: the bytes it took, or FAIL.
int take_pointable(const bytes &msg, int at, char *text, bool &pointable) {
    wire_reader r = wire_read(msg.data(), static_cast<std::ptrdiff_t>(msg.size()), at);
    if (!wire_take_name_pointable(r, text, NAME_TEXT_SIZE, pointable)) return FAIL;
    return static_cast<int>(r.pos - at);
}

struct pointable_case {
    const char *note;
    bytes msg;
    int src; // the name judged
    int via; // a pointer to src elsewhere in msg
    bool pointable;
};

TEST(NamePointable, Table) {
    const std::vector<pointable_case> cases = {
        // 0: root; 1: "a" then a pointer to 0; 5: a pointer to 1.
        {"counts well below the bound", {0x00, 1, 'a', 0xC0, 0x00, 0xC0, 0x01}, 1, 5, true},
        // 1: a 3-byte label holding the pointer at 2, then at 5 a pointer to the root at 0.
        // Read at 1 the walk counts 4 + 2 = 6 of 7 bytes; through the pointer at 2 it
        // counts 8 and stops as a loop.
        {"one pointer more passes the bound", {0x00, 3, 0xC0, 0x01, 'x', 0xC0, 0x00}, 1, 2, false},
    };
    for (const pointable_case &c : cases) {
        SCOPED_TRACE(c.note);
        char text[NAME_TEXT_SIZE];
        bool pointable = !c.pointable;
        const read_result direct = expand_at(c.msg, c.src);
        ASSERT_GT(direct.used, 0);
        EXPECT_EQ(take_pointable(c.msg, c.src, text, pointable), direct.used);
        EXPECT_EQ(text, direct.text);
        EXPECT_EQ(pointable, c.pointable);
        const read_result via = expand_at(c.msg, c.via);
        EXPECT_EQ(via.used, c.pointable ? 2 : FAIL);
    }
}

TEST(NamePointable, FailedReadIsNotPointable) {
    const bytes msg = {0xC0, 0x00}; // a pointer to itself
    char text[NAME_TEXT_SIZE];
    bool pointable = true;
    os_set_error(0);
    EXPECT_EQ(take_pointable(msg, 0, text, pointable), FAIL);
    EXPECT_FALSE(pointable);
    EXPECT_EQ(os_get_error(), 0) << "a reader's name takes set no code";
}

// Short messages dense with pointers and overlapping labels, the last two bytes a
// pointer to the name judged: the verdict must match what reading that pointer gives.
TEST(NamePointable, AgreesWithReadingThePointer) {
    std::mt19937 rng(20240613);
    int pointable_reads = 0;
    int refused_reads = 0;
    for (int round = 0; round < 200000; ++round) {
        const int length = 6 + static_cast<int>(rng() % 20);
        bytes msg(static_cast<std::size_t>(length));
        for (int i = 0; i < length - 2; ++i) {
            switch (rng() % 4) {
            case 0:
                msg[i] = static_cast<std::uint8_t>(rng() % 4);
                break;
            case 1:
                msg[i] = 0xC0;
                break;
            default:
                msg[i] = static_cast<std::uint8_t>(rng() % length);
                break;
            }
        }
        const int src = static_cast<int>(rng() % static_cast<unsigned>(length - 2));
        msg[length - 2] = 0xC0;
        msg[length - 1] = static_cast<std::uint8_t>(src);
        SCOPED_TRACE("round " + std::to_string(round));

        const read_result direct = expand_at(msg, src);
        char text[NAME_TEXT_SIZE];
        bool pointable = false;
        ASSERT_EQ(take_pointable(msg, src, text, pointable), direct.used);
        if (direct.used < 0) {
            ASSERT_FALSE(pointable);
            continue;
        }
        ASSERT_EQ(text, direct.text);
        const read_result via = expand_at(msg, length - 2);
        if (pointable) {
            ASSERT_EQ(via.used, 2);
            ASSERT_EQ(via.text, direct.text);
            ++pointable_reads;
        } else {
            ASSERT_EQ(via.used, FAIL);
            ++refused_reads;
        }
    }
    // Both verdicts must be drawn often enough to mean something.
    EXPECT_GT(pointable_reads, 1000);
    EXPECT_GT(refused_reads, 50);
}

} // namespace
