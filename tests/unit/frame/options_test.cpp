/*
 * Checks how `RES_OPTIONS` is read during initialisation. Each test sets the variable, starts the
 * resolver through `res_init` or a first lookup, then compares a copy of the settings and the
 * debug trace on standard output. Words are taken from left to right, so what is traced depends on
 * where `debug` stands. Flags stay set across later calls while `ndots` returns to 1, so the order
 * of initialisations within a test matters.
 */
#include "frame/frame.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace dnsstub;

using testing_support::reset_library_state;
using testing_support::stream_capture;

namespace {

class Options : public ::testing::Test {
  protected:
    void SetUp() override { reset_library_state(); }
    void TearDown() override { reset_library_state(); }
};

// `trace` is the exact output of the whole initialisation; an empty string means it must print
// nothing.
struct options_case {
    const char *note;
    const char *text;
    unsigned ndots;
    std::uint32_t flags; // besides RESOPT_INIT | RESOPT_RECURS
    const char *trace;
};

TEST_F(Options, ParsesEnvironmentAtInit) {
    // Large and negative values take different paths to 15: 99 is capped, while -1 keeps its low
    // four bits. With -2 those bits give 14. In "ndots:3 debug" the number is read before tracing
    // is on, so no ndots line appears.
    const options_case cases[] = {
        {"above 15 is capped", "ndots:99", 15, 0, ""},
        {"-1 keeps its low four bits", "ndots:-1", 15, 0, ""},
        {"a letter reads as 0", "ndots:x", 0, 0, ""},
        {"low four bits of 16 would be 0, but above 15 caps", "ndots:16", 15, 0, ""},
        {"white space before the number is skipped", "ndots: 3", 3, 0, ""},
        {"a sign is read", "ndots:+7", 7, 0, ""},
        {"-2 is 14 in four bits", "ndots:-2", 14, 0, ""},
        {"no option", "", 1, 0, ""},
        {"unknown words are ignored", "rotate attempts:2", 1, 0, ""},
        {"keywords are case-sensitive", "DEBUG INET6", 1, 0, ""},
        {"a prefix match counts", "inet6ish", 1, RESOPT_INET6, ""},
        {"randomcase, silently", "randomcase", 1, RESOPT_RANDOMCASE, ""},
        {"randomcase is matched by its beginning too", "randomcases inet6", 1,
         RESOPT_RANDOMCASE | RESOPT_INET6, ""},
        {"a word that only holds randomcase is unknown", "norandomcase random", 1, 0, ""},
        {"ndots then debug", "ndots:3 debug", 3, RESOPT_DEBUG,
         ";; res_setoptions(\"ndots:3 debug\", \"env\")..\n;;\tdebug\n"},
        {"debug then ndots traces the value", "debug ndots:2", 2, RESOPT_DEBUG,
         ";; res_setoptions(\"debug ndots:2\", \"env\")..\n;;\tdebug\n;;\tndots=2\n"},
        {"debugging counts as debug", "debugging", 1, RESOPT_DEBUG,
         ";; res_setoptions(\"debugging\", \"env\")..\n;;\tdebug\n"},
        {"tabs and runs of blanks separate", "\t inet6 \t\tdebug  ", 1, RESOPT_INET6 | RESOPT_DEBUG,
         ";; res_setoptions(\"\t inet6 \t\tdebug  \", \"env\")..\n;;\tdebug\n"},
        {"debug twice prints the line twice", "debug debug", 1, RESOPT_DEBUG,
         ";; res_setoptions(\"debug debug\", \"env\")..\n;;\tdebug\n;;\tdebug\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        // Needed for each row: flags left by the row before would survive `res_init`, and a debug
        // flag already on would change the first trace line.
        reset_library_state();
        ::setenv("RES_OPTIONS", c.text, 1);
        stream_capture out(1);
        ASSERT_EQ(res_init(), 0);
        EXPECT_EQ(test_settings_copy().ndots, c.ndots);
        // Compares the whole word, so a flag set by mistake fails as surely as a missing one.
        EXPECT_EQ(test_settings_copy().options, RESOPT_INIT | RESOPT_RECURS | c.flags);
        EXPECT_EQ(out.text(), c.trace);
    }
}

TEST_F(Options, SecondInitWithDebugOnPrintsThreeDotLine) {
    ::setenv("RES_OPTIONS", "debug", 1);
    {
        stream_capture out(1);
        ASSERT_EQ(res_init(), 0);
        EXPECT_EQ(out.text(), ";; res_setoptions(\"debug\", \"env\")..\n;;\tdebug\n");
    }
    stream_capture out(1);
    // Debug is still on from the first call, so the opening line now ends in three dots, and the
    // `debug` word adds its own line without a second opening line.
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(out.text(), ";; res_setoptions(\"debug\", \"env\")...\n;;\tdebug\n");
}

TEST_F(Options, FlagsOnceSetSurviveLaterInits) {
    ::setenv("RES_OPTIONS", "inet6 ndots:5", 1);
    ASSERT_EQ(res_init(), 0);
    ::unsetenv("RES_OPTIONS");
    // With the variable gone, this call has nothing to parse: what remains of the first value is
    // what initialisation itself does not reset.
    ASSERT_EQ(res_init(), 0);
    EXPECT_TRUE(test_settings_copy().options & RESOPT_INET6);
    EXPECT_EQ(test_settings_copy().ndots, 1u) << "ndots falls back unless set again";
}

TEST_F(Options, TraceKeepsTheErrorSlot) {
    ::setenv("RES_OPTIONS", "debug ndots:4", 1);
    stream_capture out(1);
    // Tracing is on in this run, so the code has to outlive the printing as well as the parsing.
    os_set_error(4321);
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(WSAGetLastError(), 4321);
}

// Values longer than a call's own buffer, up to the longest Windows keeps (32,767
// characters with the terminator), are read whole, by res_init and by the first
// lookup's own initialisation.
TEST_F(Options, LongValuesAreReadWhole) {
    // 32766 is the longest value that leaves room for the terminator within 32,767.
    for (std::size_t length : {std::size_t{1100}, std::size_t{32766}}) {
        for (bool by_lookup : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (by_lookup ? " by a lookup" : " by res_init"));
            reset_library_state();
            const std::string tail = "ndots:3";
            // Blanks fill the middle, 1088 of them for length 1100, since "debug" takes 5
            // characters and the tail 7. With `ndots:3` at the very end, a value cut short would
            // lose it and leave `ndots` at 1.
            const std::string text = "debug" + std::string(length - 5 - tail.size(), ' ') + tail;
            ASSERT_EQ(text.size(), length);
            ::setenv("RES_OPTIONS", text.c_str(), 1);
            std::string trace;
            // The result and the trace are carried out of the block so that the capture has ended
            // before a failed check prints.
            bool started;
            {
                stream_capture out(1);
                // The lookup is given a numeric address; what matters is that it initialises the
                // resolver on its own, without `res_init`.
                started = by_lookup ? gethostbyname_nt("10.0.0.1") != nullptr : res_init() == 0;
                trace = out.text();
            }
            ASSERT_TRUE(started);
            EXPECT_EQ(test_settings_copy().ndots, 3u);
            EXPECT_EQ(test_settings_copy().options, RESOPT_INIT | RESOPT_RECURS | RESOPT_DEBUG);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and later output is allowed. The message shows 80 characters rather than the
            // whole long trace.
            EXPECT_EQ(trace.rfind(";; res_setoptions(\"" + text +
                                      "\", \"env\")..\n;;\tdebug\n"
                                      ";;\tndots=3\n",
                                  0),
                      0u)
                << trace.substr(0, 80);
        }
    }
}

#ifdef _WIN32
// The process environment is read, so SetEnvironmentVariableA counts as putenv does.
TEST_F(Options, ProcessEnvironmentSetThroughTheKernelIsRead) {
    ASSERT_TRUE(SetEnvironmentVariableA("RES_OPTIONS", "inet6 ndots:4"));
    ASSERT_EQ(res_init(), 0);
    // A null value deletes the variable; the settings already hold what was read from it.
    SetEnvironmentVariableA("RES_OPTIONS", nullptr);
    EXPECT_EQ(test_settings_copy().ndots, 4u);
    EXPECT_NE(test_settings_copy().options & RESOPT_INET6, 0u);
}
#endif

} // namespace
