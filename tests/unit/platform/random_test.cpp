// The random source behind query ids: the system's, with no state of the library's that
// a copy of the process, or an earlier value, would give away.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace dnsstub;

namespace {

TEST(RandomSource, FillsExactlyTheBytesAsked) {
    std::array<std::uint8_t, 40> buf;
    buf.fill(0xEE);
    ASSERT_TRUE(os_random_bytes(buf.data() + 4, 32));
    for (int i : {0, 1, 2, 3, 36, 37, 38, 39})
        EXPECT_EQ(buf[static_cast<std::size_t>(i)], 0xEE) << "byte " << i << " is outside";
    EXPECT_TRUE(os_random_bytes(buf.data(), 0));
}

TEST(RandomSource, EveryBitVaries) {
    std::array<int, 16> ones{};
    constexpr int N = 2000;
    for (int i = 0; i < N; ++i) {
        std::uint8_t v[2];
        ASSERT_TRUE(os_random_bytes(v, 2));
        const int value = (v[0] << 8) | v[1];
        for (int bit = 0; bit < 16; ++bit)
            ones[static_cast<std::size_t>(bit)] += (value >> bit) & 1;
    }
    // Each bit is set in 1000 of 2000 draws, give or take 22 (one standard deviation).
    for (int bit = 0; bit < 16; ++bit) {
        SCOPED_TRACE(bit);
        EXPECT_GT(ones[static_cast<std::size_t>(bit)], 850);
        EXPECT_LT(ones[static_cast<std::size_t>(bit)], 1150);
    }
}

#ifndef _WIN32
constexpr int DRAWS = 8;
using draw_block = std::array<std::uint8_t, 2 * DRAWS>;

// Ids drawn one at a time, as queries take them; all zero when the source fails.
draw_block draw() {
    draw_block out{};
    for (int i = 0; i < DRAWS; ++i)
        if (!os_random_bytes(out.data() + 2 * i, 2)) return draw_block{};
    return out;
}

// A generator kept in the process would be copied by fork, and the copy would draw the
// same values as the original: the system's source gives each its own.
TEST(RandomSource, KeepsNoStateACopyOfTheProcessShares) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const draw_block mine = draw();
        ssize_t n = ::write(fds[1], mine.data(), mine.size());
        ::_exit(n == static_cast<ssize_t>(mine.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    const draw_block ours = draw();
    ASSERT_NE(ours, draw_block{});
    draw_block theirs{};
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::read(fds[0], theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NE(std::memcmp(ours.data(), theirs.data(), ours.size()), 0);
}
#endif

} // namespace
