/*
 * Checks the library's event log reports and its debug trace. Reports go through `log_message`
 * while an `event_recorder` is in place, and the tests compare the recorded text, kind and id,
 * covering `%m` expansion, the length limits and a failed registration. The trace goes through
 * `trace_print` to standard output, which a `stream_capture` reads back. Both depend on state
 * shared by the process, the error slot and the resolver settings, so a test sets these just
 * before the call it checks.
 */
#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace dnsstub;

using testing_support::event_recorder;
using testing_support::reset_library_state;
using testing_support::stream_capture;

namespace {

// Formats built at run time go through a plain pointer, past the compile-time check.
void (*const log_dynamic)(int, const char *, ...) = log_message;

// Resetting on both sides keeps a change such as the `RESOPT_DEBUG` bit set in the last test from
// reaching whichever test runs next.
class Log : public ::testing::Test {
  protected:
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
};

TEST_F(Log, TemplatesAsTheRecordShowsThem) {
    struct row {
        const char *note;
        const char *format;
        int code;
        const char *record;
    } rows[] = {
        {"%m expands to the code", "No useable winsock.dll: %m", 10091,
         "No useable winsock.dll: error code = 10091"},
        {"the newline and what follows are dropped", "failed: %m\nsecond line", 5,
         "failed: error code = 5"},
        {"a doubled percent is one percent", "100%% sure", 0, "100% sure"},
        {"a doubled percent before m is no expansion", "%%m", 7, "%m"},
        {"a negative code prints unsigned", "%m", -1, "error code = 4294967295"},
        {"an empty format", "", 0, ""},
        {"a lone trailing percent is dropped", "50%", 0, "50"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.note);
        event_recorder events;
        // `%m` reads the error slot when the report is made, so the code is set after the recorder
        // exists and directly before the call. A code of -1 comes out as 4294967295, its 32 bits
        // read as unsigned.
        os_set_error(r.code);
        log_dynamic(3, r.format);
        ASSERT_EQ(events.events.size(), 1u);
        EXPECT_EQ(events.events[0].text, r.record);
    }
}

TEST_F(Log, ArgumentsAreFormatted) {
    event_recorder events;
    log_message(5, "asks for \"%s\", got \"%s\"\n", "alpha", "beta");
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].text, "asks for \"alpha\", got \"beta\"");
}

// What has reached the file at `path`, read past standard output's buffer.
std::string file_text(const std::string &path) {
    // Opening the file anew for each read shows what has arrived so far and leaves the position of
    // descriptor 1 alone.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Log, OnlyAnExpansionFlushesStandardOutput) {
    // Standard output goes to a file read by its path, so the checks see only what the
    // library flushed, never what the reading itself would flush.
    const std::string path = testing_support::temp_file("");
    // Empties the buffer while descriptor 1 is still the real output; otherwise earlier text would
    // land in the file and spoil the comparison with "".
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    // Declared outside the block because the checks wait until descriptor 1 is restored; a failure
    // message printed earlier would go into the file.
    std::string before, after;
    {
        event_recorder events;
        // There is no newline, so the text stays in the buffer under line buffering as well as
        // full buffering, until something flushes it.
        std::printf("pending");
        log_message(3, "no expansion: %d", 1);
        before = file_text(path);
        log_message(3, "x %m");
        after = file_text(path);
    }
    // Flushes while descriptor 1 is still the file, so that leftover text does not appear on the
    // restored output.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(before, "") << "a report without %m leaves the stream alone";
    EXPECT_EQ(after, "pending");
}

TEST_F(Log, LongFormatIsCutAt252Characters) {
    // The limit applies to the format: 400 characters go in and 252 come out.
    std::string format(400, 'a');
    event_recorder events;
    log_dynamic(6, format.c_str());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].text, std::string(252, 'a'));

    // An expansion that starts before the mark is kept whole.
    std::string near_mark = std::string(251, 'b') + "%m";
    // The `%m` starts at offset 251, just inside the limit, so all 18 characters of "error code =
    // 12345" follow the 251 letters and the record is 269 long.
    os_set_error(12345);
    log_dynamic(6, near_mark.c_str());
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].text, std::string(251, 'b') + "error code = 12345");

    // The cut is counted before pairs collapse: of 400 characters 252 are kept, which is 126 pairs
    // and so 126 percent signs.
    std::string pairs;
    for (int i = 0; i < 200; ++i)
        pairs += "%%";
    log_dynamic(6, pairs.c_str());
    ASSERT_EQ(events.events.size(), 3u);
    EXPECT_EQ(events.events[2].text, std::string(126, '%'));
}

TEST_F(Log, HugeArgumentIsCutToTheRecord) {
    std::string big(5000, 'z');
    event_recorder events;
    // The format is two characters long, so the format limit plays no part; the formatted result
    // has its own limit of 1027.
    log_message(4, "%s", big.c_str());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].text, std::string(1027, 'z'));
}

TEST_F(Log, PrioritySelectsEventKind) {
    // Runs one step past each end of the valid range 0 to 7. Inside it, kind and id change
    // together: 0 to 3, then 4, then 5 to 7.
    for (int priority = -1; priority <= 8; ++priority) {
        SCOPED_TRACE(priority);
        event_recorder events;
        log_message(priority, "text");
        if (priority < 0 || priority > 7) {
            EXPECT_TRUE(events.events.empty());
            // An out-of-range priority is dropped before an event source is registered.
            EXPECT_EQ(events.registrations, 0);
            continue;
        }
        ASSERT_EQ(events.events.size(), 1u);
        std::uint16_t type = priority <= 3   ? OS_EVENT_ERROR
                             : priority == 4 ? OS_EVENT_WARNING
                                             : OS_EVENT_INFORMATION;
        std::uint32_t id = priority <= 3 ? 0xC0000001u : priority == 4 ? 0x80000002u : 0x40000003u;
        EXPECT_EQ(events.events[0].type, type);
        EXPECT_EQ(events.events[0].id, id);
        EXPECT_EQ(events.registrations, 1) << "registered for every report";
        EXPECT_EQ(events.deregistrations, 1);
    }
}

TEST_F(Log, FailedRegistrationPrintsTwoLines) {
    // The line numbers in the expected text depend on the kind of event: 145 and 157 for errors,
    // 120 and 132 for warnings, 95 and 107 for information.
    struct row {
        int priority;
        int code;
        const char *lines;
    } rows[] = {
        {3, 1722,
         ".\\log: Error 1722 from RegisterEventSource     on line 145\n"
         ".\\log: Error 6 from ReportEvent     on line 157\n"},
        {4, 1722,
         ".\\log: Error 1722 from RegisterEventSource     on line 120\n"
         ".\\log: Error 6 from ReportEvent     on line 132\n"},
        {7, 1722,
         ".\\log: Error 1722 from RegisterEventSource     on line 95\n"
         ".\\log: Error 6 from ReportEvent     on line 107\n"},
        // A code with its top bit set prints signed.
        {0, -2147024891,
         ".\\log: Error -2147024891 from RegisterEventSource     on line 145\n"
         ".\\log: Error 6 from ReportEvent     on line 157\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.priority);
        // Makes registration fail with the row's code. The report is still attempted without a
        // handle, which is why the second line gives error 6 whatever the first code was.
        event_recorder events(true, r.code);
        stream_capture out(1);
        log_message(r.priority, "lost");
        EXPECT_EQ(out.text(), r.lines);
        EXPECT_TRUE(events.events.empty());
        EXPECT_EQ(events.deregistrations, 1) << "deregistered even without a handle";
    }
}

TEST_F(Log, TracePrintOnlyWithDebugAndKeepsTheCode) {
    {
        stream_capture out(1);
        os_set_error(11001);
        trace_print(test_lookup_context(), "res_search failed (%d)\n", 7);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(WSAGetLastError(), 11001);
    }
    // The same call now has to print, since this bit is what switches the trace on.
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    os_set_error(11003);
    trace_print(test_lookup_context(), "size (%d) too big\n", 16);
    EXPECT_EQ(out.text(), "size (16) too big\n");
    // Printing must not disturb the error slot, which both calls read, so a caller can trace first
    // and fetch its code afterwards.
    EXPECT_EQ(WSAGetLastError(), 11003);
    EXPECT_EQ(static_cast<int>(GetLastError()), 11003);
}

} // namespace
