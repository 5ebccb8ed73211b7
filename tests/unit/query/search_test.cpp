/*
 * Drives the layers of a lookup from the top down and checks the return value, the thread's error
 * code and the trace. A search either swaps a dotless name for its alias and queries that
 * directly, or goes through res_querydomain, which checks the length and drops a trailing dot
 * before res_query builds and sends. The error code tells where a query stopped: WSANO_RECOVERY
 * before anything could be sent, WSATRY_AGAIN once it was built and found no server. Tests that
 * read the trace must set RESOPT_DEBUG before the call.
 */
#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace dnsstub;

using testing_support::reset_library_state;
using testing_support::stream_capture;
using testing_support::temp_file;

namespace {

// No server is configured here: every query that gets as far as the exchange fails
// there without sending anything, and the trace shows which name was queried.
class Drivers : public ::testing::Test {
  protected:
    // The reset comes first so that res_init starts from no state of an earlier test.
    void SetUp() override {
        reset_library_state();
        ASSERT_EQ(res_init(), 0);
    }
    void TearDown() override { reset_library_state(); }
    std::uint8_t answer[QUERY_BUFFER_SIZE] = {};
};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(Drivers, QueryWithoutServerIsTryAgain) {
    EXPECT_EQ(res_query(test_lookup_context(), "www.example.com", 1, 1, answer, sizeof answer), -1);
    EXPECT_EQ(os_get_error(), WSATRY_AGAIN);
    // The caller sees only the general code; the report keeps the exchange's own reason beside it.
    EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code, WSAECONNREFUSED);
    EXPECT_FALSE(report_current_search(test_lookup_context().report).heard);
}

TEST_F(Drivers, QueryTraceLines) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    EXPECT_EQ(res_query(test_lookup_context(), "www.example.com", 1, 28, answer, sizeof answer),
              -1);
    std::string text = out.text();
    // Searching backwards from position 0 can match only at the very start, so this demands these
    // three lines first and in this order. The class comes before the type: 1 is IN, 28 is AAAA.
    EXPECT_EQ(text.rfind(";; res_query(www.example.com, 1, 28)\n"
                         ";; res_mkquery(0, www.example.com, 1, 28)\n"
                         ";; res_send()\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(contains(text, ";; res_query: send error\n")) << text;
}

TEST_F(Drivers, UnencodableNameIsNoRecovery) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    // Values left as if by an earlier exchange; starting from zero, the checks below could not
    // tell a reset from no change. The name fails because a label holds at most 63 bytes and this
    // one has 64.
    report_current_search(test_lookup_context().report).exchange_code = 99;
    report_current_search(test_lookup_context().report).heard = 1;
    EXPECT_EQ(
        res_query(test_lookup_context(), std::string(64, 'x').c_str(), 1, 1, answer, sizeof answer),
        -1);
    EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
    EXPECT_EQ(report_current_search(test_lookup_context().report).exchange_code, 0)
        << "reset before the build";
    EXPECT_FALSE(report_current_search(test_lookup_context().report).heard)
        << "reset with the code";
    EXPECT_TRUE(contains(out.text(), ";; res_query: mkquery failed\n"));
}

// Both sides of the limit end in WSANO_RECOVERY, so only the res_query trace line shows how far a
// name got. 1024 characters plus a dot make 1025 and are refused, although dropping the dot first
// would have brought them back to 1024.
TEST_F(Drivers, QueryDomainLengthLimit) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    struct row {
        std::string name;
        bool reaches_query;
        const char *note;
    };
    const row rows[] = {
        {std::string(1024, 'a'), true, "1024 characters pass the test and fail in the builder"},
        {std::string(1025, 'a'), false, "1025 characters fail before anything is built"},
        {std::string(1024, 'a') + ".", false, "the dot counts toward the limit"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        stream_capture out(1);
        EXPECT_EQ(
            res_querydomain(test_lookup_context(), r.name.c_str(), 1, 1, answer, sizeof answer),
            -1);
        EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
        std::string text = out.text();
        // The call is traced even for a name that is refused for its length, with <Nil> in the
        // place of the domain.
        EXPECT_TRUE(contains(text, ";; res_querydomain(" + r.name + ", <Nil>, 1, 1)\n"));
        EXPECT_EQ(contains(text, ";; res_query("), r.reaches_query);
    }
}

TEST_F(Drivers, QueryDomainDropsOneTrailingDot) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    struct row {
        const char *name;
        const char *queried;
    };
    const row rows[] = {
        {"host.example.", "host.example"},
        {"host.example", "host.example"},
        {"host.example..", "host.example."},
        {".", ""},
        {"", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        stream_capture out(1);
        // The result is not checked, as the trace alone shows the name passed on, whether or not
        // it can be built.
        res_querydomain(test_lookup_context(), r.name, 1, 1, answer, sizeof answer);
        EXPECT_TRUE(contains(out.text(), std::string(";; res_query(") + r.queried + ", 1, 1)\n"))
            << out.text();
    }
}

// The dot is dropped and leaves an empty name, which must be built as the root and not refused;
// WSANO_RECOVERY here would mean it was refused.
TEST_F(Drivers, RootFromLoneDotIsBuilt) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    EXPECT_EQ(res_querydomain(test_lookup_context(), ".", 1, 2, answer, sizeof answer), -1);
    EXPECT_EQ(os_get_error(), WSATRY_AGAIN) << "built, then no server";
}

TEST_F(Drivers, SearchReplacesDotlessAliases) {
    // The first word is the alias and the second its target, with any run of blanks or a tab
    // between; further words are ignored.
    std::string file = temp_file("mail   relay.example.net.  extra words\n"
                                 "web\tweb.example.org\n");
    ::setenv("HOSTALIASES", file.c_str(), 1);
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    struct row {
        const char *name;
        const char *queried;
        bool through_querydomain;
        const char *note;
    };
    // MAIL finds the entry "mail", so aliases match without regard to case.
    const row rows[] = {
        {"MAIL", "relay.example.net.", false, "target queried as written, dot kept"},
        {"web", "web.example.org", false, "tab-separated line"},
        {"other", "other", true, "dotless, but not listed"},
        {"mail.", "mail", true, "a name with a dot is never replaced"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        stream_capture out(1);
        EXPECT_EQ(res_search(test_lookup_context(), test_thread_record().aliases, r.name, 1, 1,
                             answer, sizeof answer),
                  -1);
        EXPECT_EQ(os_get_error(), WSATRY_AGAIN);
        std::string text = out.text();
        EXPECT_TRUE(contains(text, std::string(";; res_query(") + r.queried + ", 1, 1)\n")) << text;
        // An alias target skips res_querydomain, which is why the dot of relay.example.net.
        // survives while "mail." loses its own.
        EXPECT_EQ(contains(text, ";; res_querydomain("), r.through_querydomain) << text;
        // The first and the last match are at the same place, so the name was queried once, with
        // no second try after the failure.
        EXPECT_EQ(text.find(";; res_query("), text.rfind(";; res_query(")) << "one query";
    }
}

// A null name must come back as an error from both drivers, and as no alias from the alias lookup.
TEST_F(Drivers, NullNamesFailCleanly) {
    EXPECT_EQ(res_search(test_lookup_context(), test_thread_record().aliases, nullptr, 1, 1, answer,
                         sizeof answer),
              -1);
    EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
    EXPECT_EQ(res_query(test_lookup_context(), nullptr, 1, 1, answer, sizeof answer), -1);
    EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
    EXPECT_EQ(host_alias_find(test_lookup_context(), test_thread_record().aliases, nullptr),
              nullptr);
}

} // namespace
