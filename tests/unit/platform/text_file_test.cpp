// Opening text files: only a file that ends can be opened; anything else fails like a
// missing file (code 2), without waiting. Each open runs in a child process on POSIX,
// so an open that blocks fails the test instead of hanging it.
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace dnsstub;

namespace {

constexpr int FILE_NOT_FOUND = 2; // ENOENT and ERROR_FILE_NOT_FOUND alike
constexpr int OPENED = 0;

// 0 when the file opens (and is closed again), else the code the open left.
int open_code(const std::string &path) {
    os_text_file f;
    os_set_error(0);
    if (!os_text_open(f, path.c_str())) return os_get_error();
    EXPECT_TRUE(os_text_is_open(f));
    os_text_close(f);
    return OPENED;
}

TEST(TextFile, RegularFileOpensAndReadsLines) {
    const std::string path = testing_support::temp_file("first\r\nsecond");
    os_text_file f;
    ASSERT_TRUE(os_text_open(f, path.c_str()));
    char line[64];
    ASSERT_NE(os_text_gets(f, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first\n");
    ASSERT_NE(os_text_gets(f, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(os_text_gets(f, line, sizeof line), nullptr);
    os_text_close(f);
}

TEST(TextFile, MissingFileFailsWithFileNotFound) {
    EXPECT_EQ(open_code((std::filesystem::temp_directory_path() / "dnsstub-no-such-file").string()),
              FILE_NOT_FOUND);
}

#ifdef _WIN32
TEST(TextFile, DeviceFailsLikeAMissingFile) { EXPECT_EQ(open_code("NUL"), FILE_NOT_FOUND); }
#else
class NotAFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/dnsstub-textfile-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root;
};

TEST_F(NotAFile, EachFailsLikeAMissingFileWithoutWaiting) {
    const std::string fifo = root + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = root + "/zero";
    ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);
    struct row {
        const char *note;
        std::string path;
    };
    for (const row &r :
         {row{"a FIFO nobody writes", fifo}, row{"/dev/zero", "/dev/zero"},
          row{"a link to /dev/zero", zero_link}, row{"/dev/null", "/dev/null"},
          row{"a directory", root}, row{"a kernel pseudo-file of /proc", "/proc/self/status"},
          row{"a kernel pseudo-file of /sys", "/sys/kernel/uevent_seqnum"}}) {
        SCOPED_TRACE(r.note);
        const auto code =
            testing_support::run_bounded(5, [&] { return std::to_string(open_code(r.path)); });
        ASSERT_TRUE(code.has_value()) << "the open did not return";
        EXPECT_EQ(*code, std::to_string(FILE_NOT_FOUND));
    }
}
#endif

} // namespace
