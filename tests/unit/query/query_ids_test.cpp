// Where query ids come from: each thread's block of the system's random bytes, handed out
// a few at a time, which a copy of the process never uses again and another thread never
// shares; and what a lookup does when the system gives no random bytes at all.
#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "platform/platform_test.h"
#include "query/query.h"
#include "support/support.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace dnsstub;

using testing_support::event_recorder;
using testing_support::reset_library_state;

namespace {

using id_list = std::vector<std::uint16_t>;

// The ids of `count` queries built one after the other with this context.
id_list next_ids(lookup_context &cx, int count) {
    id_list ids;
    for (int i = 0; i < count; ++i) {
        std::uint8_t query[QUERY_BUFFER_SIZE];
        if (res_mkquery(cx.config.options, cx.random, 0, "a.example", CLASS_IN, TYPE_A, query,
                        sizeof query) <= 0)
            return {};
        ids.push_back(static_cast<std::uint16_t>((query[0] << 8) | query[1]));
    }
    return ids;
}

// Runs of this many ids in a row: one that comes twice means a stream was used again.
constexpr std::size_t RUN = 4;

bool shares_a_run(const id_list &a, const id_list &b, bool same_list) {
    for (std::size_t i = 0; i + RUN <= a.size(); ++i)
        for (std::size_t j = same_list ? i + 1 : 0; j + RUN <= b.size(); ++j)
            if (std::equal(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i + RUN),
                           b.begin() + static_cast<long>(j)))
                return true;
    return false;
}

class QueryIds : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        ASSERT_EQ(res_init(), 0);
    }
    void TearDown() override {
        os_test_fail_random(0);
        reset_library_state();
    }
};

// Several blocks' worth of ids: a block handed out twice, or the end of one wrapping to
// its start, repeats a run.
TEST_F(QueryIds, NoRunComesTwiceAcrossRefills) {
    const int per_block = RANDOM_POOL_SIZE / 2;
    const id_list ids = next_ids(test_lookup_context(), 3 * per_block + 7);
    ASSERT_FALSE(ids.empty());
    EXPECT_FALSE(shares_a_run(ids, ids, true));
}

// Two threads drawing at once: a block shared between them, or two blocks drawn alike,
// shows as one stream in both.
TEST_F(QueryIds, TwoThreadsNeverDrawTheSameStream) {
    constexpr int COUNT = 300;
    id_list first, second;
    std::thread a([&] { first = next_ids(test_lookup_context(), COUNT); });
    std::thread b([&] { second = next_ids(test_lookup_context(), COUNT); });
    a.join();
    b.join();
    ASSERT_EQ(first.size(), static_cast<std::size_t>(COUNT));
    ASSERT_EQ(second.size(), static_cast<std::size_t>(COUNT));
    EXPECT_FALSE(shares_a_run(first, second, false));
}

#ifndef _WIN32
// A copy of the process inherits the thread's block with ids left in it; the copy must
// not send the ids its original sends next, whichever call made it. A raw clone passes
// by the fork handlers.
TEST_F(QueryIds, AForkedChildDoesNotDrawItsParentsNextIds) {
    struct road {
        const char *name;
        pid_t (*copy)();
    };
    const road roads[] = {
        {"fork", [] { return ::fork(); }},
        {"clone without the fork handlers",
         [] {
             return static_cast<pid_t>(
                 ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
         }},
    };
    constexpr int COUNT = 8;
    for (const road &r : roads) {
        SCOPED_TRACE(r.name);
        lookup_context &cx = test_lookup_context();
        ASSERT_EQ(next_ids(cx, 1).size(), 1u) << "the block is filled and mostly left";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = r.copy();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const id_list mine = next_ids(cx, COUNT);
            const auto bytes = static_cast<ssize_t>(mine.size() * sizeof mine[0]);
            ::_exit(bytes > 0 && ::write(fds[1], mine.data(), static_cast<size_t>(bytes)) == bytes
                        ? 0
                        : 1);
        }
        ::close(fds[1]);
        const id_list ours = next_ids(cx, COUNT);
        id_list theirs(COUNT);
        pollfd p{fds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        EXPECT_EQ(::read(fds[0], theirs.data(), theirs.size() * sizeof theirs[0]),
                  static_cast<ssize_t>(theirs.size() * sizeof theirs[0]));
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(ours.size(), static_cast<std::size_t>(COUNT));
        EXPECT_NE(ours, theirs);
    }
}
#endif

// A system without random bytes: the lookup fails as one that may work later, with a
// cause and a log record of its own, whether the id or the letter case found the source
// gone; a name the query cannot hold is still told apart.
TEST_F(QueryIds, MissingRandomSourceIsNoBadName) {
    constexpr int SOURCE_CODE = 31;
    struct row {
        const char *name;
        bool source_fails;
        bool random_case;
        int left; // bytes left in the thread's block: 2 is one id
        int code;
        int cause;
        bool logged;
    };
    const std::string long_label(64, 'a');
    const std::string bad = long_label + ".example";
    const row rows[] = {
        {"www.example", true, false, 0, WSATRY_AGAIN, DNSSTUB_CAUSE_NO_RANDOM_SOURCE, true},
        {bad.c_str(), true, false, 0, WSATRY_AGAIN, DNSSTUB_CAUSE_NO_RANDOM_SOURCE, true},
        {"www.example", true, true, 2, WSATRY_AGAIN, DNSSTUB_CAUSE_NO_RANDOM_SOURCE, true},
        {bad.c_str(), false, false, 0, WSANO_RECOVERY, DNSSTUB_CAUSE_BAD_NAME, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.name).substr(0, 12) + (r.source_fails ? ", no source" : "") +
                     (r.random_case ? ", random case" : ""));
        test_change_settings([&](resolver_record &rs) {
            rs.options =
                r.random_case ? rs.options | RESOPT_RANDOMCASE : rs.options & ~RESOPT_RANDOMCASE;
        });
        os_test_fail_random(0);
        random_pool &pool = test_lookup_context().random;
        pool = random_pool{};
        if (r.left > 0) {
            ASSERT_EQ(next_ids(test_lookup_context(), 1).size(), 1u);
            pool.taken = RANDOM_POOL_SIZE - r.left;
        }
        os_test_fail_random(r.source_fails ? SOURCE_CODE : 0);
        event_recorder events;
        EXPECT_EQ(gethostbyname_nt(r.name), nullptr);
        EXPECT_EQ(WSAGetLastError(), r.code);
        const lookup_report &report = this_thread_report();
        ASSERT_GE(report.search_count, 1);
        EXPECT_EQ(report.cause, r.cause);
        EXPECT_EQ(report.searches[report.search_count - 1].cause, r.cause);
        EXPECT_FALSE(report.searches[report.search_count - 1].sent);
        if (!r.logged) {
            EXPECT_TRUE(events.events.empty());
            continue;
        }
        ASSERT_EQ(events.events.size(), 1u);
        EXPECT_EQ(events.events[0].type, 1) << "an error event";
        EXPECT_EQ(events.events[0].text,
                  "res_query: no random source for the query: error code = " +
                      std::to_string(SOURCE_CODE));
    }
    // The source back: the same name goes out as a query again.
    os_test_fail_random(0);
    EXPECT_EQ(next_ids(test_lookup_context(), 1).size(), 1u);
    EXPECT_FALSE(test_lookup_context().random.source_failed);
}

} // namespace
