/*
 * Checks which target host_alias_find picks from the file HOSTALIASES names, and what a miss
 * leaves behind. Alias files are written with temp_file, the variable is pointed at one, and the
 * lookup gets a context and the thread record's alias storage, where the result stays. Calling
 * test_lookup_context() begins a new lookup that reads the variable afresh, so two readings within
 * one lookup have to share the reference from a single call. One test carries on from the alias
 * lookup into res_search to show that the search still runs when no alias can be read.
 */
#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace dnsstub;

using testing_support::reset_library_state;
using testing_support::temp_file;

namespace {

// The reset on both sides of a test keeps settings and alias results from reaching the next one,
// and spares it those of a test that ran before.
class HostAlias : public ::testing::Test {
  protected:
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
};

// At 1100 characters the word is longer than the 1023-character piece the reader takes at once, so
// the first piece holds no white space at all.
const std::string LONG_WORD(1100, 'z');

TEST_F(HostAlias, ScanTable) {
    struct row {
        std::string contents;
        const char *name;
        std::string expected; // empty: no result
        const char *note;
    };
    // The long rows turn on the 1023-character piece. 1020 q's, a blank and "ww" fill the first
    // piece, so the next begins "w web.example.com" and the alias found is "w". "www " takes 4
    // characters, which leaves 1023 - 4 = 1019 t's of the target. The NUL row passes its length,
    // 21, because a string built from the literal alone would end at the NUL and be empty.
    const row rows[] = {
        {"www web.example.com\n", "www", "web.example.com", "plain line"},
        {"www web.example.com\n", "WwW", "web.example.com", "alias case ignored"},
        {"WWW Web.Example.COM\n", "www", "Web.Example.COM", "target kept as written"},
        {"www \t web.example.com  rest of the line\n", "www", "web.example.com",
         "blanks around the target, trailing words ignored"},
        {"www web.example.com", "www", "web.example.com", "last line without a newline"},
        {"www web.example.com\r\n", "www", "web.example.com", "CR LF read as LF"},
        {"ftp ftp.example.com\nwww web.example.com\n", "www", "web.example.com",
         "a line that does not match is passed over"},
        {"www first.example\nwww second.example\n", "www", "first.example", "first match wins"},
        {"wwwx a.example\nww b.example\n", "www", "", "alias compared whole"},
        {"www\nwww web.example.com\n", "www", "", "a match with nothing after it ends the scan"},
        {"www   \nwww web.example.com\n", "www", "", "only blanks after the alias"},
        {"ftp\nwww web.example.com\n", "www", "web.example.com",
         "a lone non-matching word ends in its newline: passed over"},
        {"justoneword", "www", "", "no white space at all ends the scan"},
        {LONG_WORD + "\nwww web.example.com\n", "www", "",
         "1023 characters without white space end the scan"},
        {std::string(1100, ' ') + "\nwww web.example.com\n", "www", "web.example.com",
         "a long blank line is passed over piece by piece"},
        {std::string(1020, 'q') + " www web.example.com\n", "w", "web.example.com",
         "the rest of a long line is read as a line of its own"},
        {std::string("\0www web.example.com\n", 21), "www", "",
         "a line beginning with NUL ends the scan"},
        {"", "www", "", "empty file"},
        {" www web.example.com\n", "www", "", "leading blank: empty alias field"},
        {"www " + std::string(1030, 't') + "\n", "www", std::string(1019, 't'),
         "a target cut at the end of the 1023-character piece"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        std::string path = temp_file(r.contents);
        ::setenv("HOSTALIASES", path.c_str(), 1);
        // The context is fetched after setenv, once for each row: one kept from an earlier row
        // would go on reading that row's file.
        const char *got =
            host_alias_find(test_lookup_context(), test_thread_record().aliases, r.name);
        // A null result is tested apart from the text, since an empty expected string stands for
        // no result, not for an empty target. The message guards against streaming a null pointer.
        if (r.expected.empty())
            EXPECT_EQ(got, nullptr) << (got ? got : "");
        else
            EXPECT_STREQ(got, r.expected.c_str());
    }
}

TEST_F(HostAlias, MissingFileOrVariable) {
    EXPECT_EQ(host_alias_find(test_lookup_context(), test_thread_record().aliases, "www"), nullptr);
    ::setenv("HOSTALIASES", "/nonexistent/dnsstub/aliases", 1);
    // A marker value in the error slot: if the failed open of the alias file showed through, it
    // would no longer read 4321.
    os_set_error(4321);
    EXPECT_EQ(host_alias_find(test_lookup_context(), test_thread_record().aliases, "www"), nullptr);
    EXPECT_EQ(os_get_error(), 4321) << "a missing file is not an error";
}

#ifndef _WIN32
// HOSTALIASES naming something that is not a file that ends reads as a missing file, at
// once: the alias lookup finds nothing and leaves the slot alone, and the search goes on
// with the name itself.
TEST_F(HostAlias, VariableNamingNoRegularFileIsAMissingFile) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/dnsstub-aliases-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each path would trip a plain open and read in its own way: opening a FIFO with no writer
    // blocks, /dev/zero never reaches an end, and a directory opens but cannot be read as text.
    for (const std::string &path : {fifo, std::string("/dev/zero"), std::string(dir)}) {
        SCOPED_TRACE(path);
        ::setenv("HOSTALIASES", path.c_str(), 1);
        // The bounded run turns a lookup that hangs into a missing value, which the assertion
        // below reports. The findings come back as one string, so that a single comparison covers
        // them.
        const auto got = testing_support::run_bounded(5, [] {
            os_set_error(4321);
            std::string out =
                host_alias_find(test_lookup_context(), test_thread_record().aliases, "www")
                    ? "found"
                    : "none";
            // The slot is read before res_init and the search, which may set it themselves, so
            // 4321 here speaks for the alias lookup alone.
            out += " " + std::to_string(os_get_error());
            res_init();
            std::uint8_t answer[512];
            out += res_search(test_lookup_context(), test_thread_record().aliases, "www", 1, 1,
                              answer, sizeof answer) < 0
                       ? ", search failed "
                       : ", searched ";
            return out + std::to_string(
                             report_current_search(test_lookup_context().report).exchange_code);
        });
        ASSERT_TRUE(got.has_value()) << "the alias lookup did not return";
        // No server: the name itself was sent nowhere.
        EXPECT_EQ(*got, "none 4321, search failed 10061");
    }
    std::filesystem::remove_all(dir);
}
#endif

// A lookup reads HOSTALIASES once: a change made while it runs reaches the next lookup
// only, so its two alias readings (the family lookup's, the search's) agree.
TEST_F(HostAlias, OneLookupReadsTheVariableOnce) {
    const std::string first = temp_file("www first.example\n");
    const std::string second = temp_file("www second.example\n");
    ::setenv("HOSTALIASES", first.c_str(), 1);
    // The reference is kept on purpose: both lookups through cx belong to one lookup, and the
    // second must still find first.example although the variable has changed in between. Calling
    // test_lookup_context() again instead would begin a new one.
    lookup_context &cx = test_lookup_context();
    EXPECT_STREQ(host_alias_find(cx, test_thread_record().aliases, "www"), "first.example");
    ::setenv("HOSTALIASES", second.c_str(), 1);
    EXPECT_STREQ(host_alias_find(cx, test_thread_record().aliases, "www"), "first.example");
    EXPECT_STREQ(host_alias_find(test_lookup_context(), test_thread_record().aliases, "www"),
                 "second.example")
        << "the next lookup reads it again";
    ::unsetenv("HOSTALIASES");
    EXPECT_EQ(host_alias_find(test_lookup_context(), test_thread_record().aliases, "www"), nullptr);
}

TEST_F(HostAlias, ResultBufferIsReusedAndKeptOnMisses) {
    std::string path = temp_file("a first.example\nb second.example\n");
    ::setenv("HOSTALIASES", path.c_str(), 1);
    const char *first = host_alias_find(test_lookup_context(), test_thread_record().aliases, "a");
    ASSERT_STREQ(first, "first.example");
    EXPECT_EQ(host_alias_find(test_lookup_context(), test_thread_record().aliases, "c"), nullptr);
    EXPECT_STREQ(first, "first.example") << "a miss leaves the last result";
    const char *second = host_alias_find(test_lookup_context(), test_thread_record().aliases, "b");
    // The same pointer comes back for each hit, so a caller that still needs an earlier target has
    // to copy it before the next hit overwrites it. Here the text behind first turns from
    // first.example into second.example.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, "second.example");
}

} // namespace
