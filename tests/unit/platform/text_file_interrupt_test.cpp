// The text reader under interrupted reads: every read it makes is interrupted once
// before it goes through, and the lines come out as without interruptions. The test
// program's own read() stands in for the C library's while it is armed.
#ifndef _WIN32
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

using namespace dnsstub;

namespace {

int armed_fd = -1;
bool interrupt_next = false;
int interrupted = 0;

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    if (fd == armed_fd) {
        interrupt_next = !interrupt_next;
        if (interrupt_next) {
            ++interrupted;
            errno = EINTR;
            return -1;
        }
    }
    return ::syscall(SYS_read, fd, buffer, count);
}

namespace {

TEST(TextFile, InterruptedReadsLoseNothing) {
    // A CR as the last byte of the first buffer: whether a LF follows takes a second read.
    const std::string first(sizeof(os_text_file::buf) - 1, 'a');
    const std::string path = testing_support::temp_file(first + "\r\nsecond\r\n");
    os_text_file f;
    ASSERT_TRUE(os_text_open(f, path.c_str()));
    armed_fd = static_cast<int>(f.handle);
    interrupted = 0;
    char line[2 * sizeof(os_text_file::buf)];
    const char *got = os_text_gets(f, line, sizeof line);
    const std::string first_line = got ? got : "(null)";
    got = os_text_gets(f, line, sizeof line);
    const std::string second_line = got ? got : "(null)";
    got = os_text_gets(f, line, sizeof line);
    armed_fd = -1;
    os_text_close(f);
    // The run of a's, then only the LF: the CR before it is dropped as without interruptions.
    EXPECT_EQ(first_line.compare(0, first.size(), first), 0);
    EXPECT_EQ(first_line.substr(first.size()), "\n");
    EXPECT_EQ(second_line, "second\n");
    EXPECT_EQ(got, nullptr);
    EXPECT_GE(interrupted, 3) << "the reads were interrupted";
}

} // namespace
#endif
