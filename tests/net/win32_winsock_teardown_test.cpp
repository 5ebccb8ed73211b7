// Win32: a host that tears Winsock down (WSACleanup until it fails) while a lookup waits
// on a silent server. The lookup ends as a temporary failure of its own cause, never as
// "no server reached", and the hosts file, which knows the name, is not read.
#ifdef _WIN32
#include "support/server.h"
#include "unit/hosts/hosts_dir.h"

#include "frame/frame.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

using testing_net::configure_resolver;
using testing_net::scripted_server;

namespace {

const char *const NAME = "www.example.com";

struct lookup_run {
    HANDLE started;
    bool found = false;
    int code = 0;
    dnsstub::lookup_report report{};
};

DWORD WINAPI look_up(LPVOID arg) {
    auto *run = static_cast<lookup_run *>(arg);
    SetEvent(run->started);
    run->found = gethostbyname_nt(NAME) != nullptr;
    run->code = WSAGetLastError();
    run->report = dnsstub::this_thread_report();
    return 0;
}

TEST(WinsockTeardown, LookupUnderWsaCleanupIsATemporaryFailure) {
    testing_support::reset_library_state();
    hosts_testing::hosts_dir hosts;
    hosts.write("192.0.2.99 www.example.com\n");
    scripted_server server("127.0.0.2", "udp * silent\n");
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(configure_resolver({server.address()}, 4, 1));
    lookup_run run;
    run.started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, look_up, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(run.started, 5000);
    Sleep(500); // the lookup is in its wait now
    int cleanups = 0;
    while (WSACleanup() == 0 && cleanups < 100)
        ++cleanups;
    EXPECT_GT(cleanups, 0);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the lookup did not end";
    CloseHandle(thread);
    CloseHandle(run.started);
    EXPECT_FALSE(run.found) << "answered, from the hosts file";
    EXPECT_EQ(run.code, WSATRY_AGAIN);
    ASSERT_EQ(run.report.search_count, 1);
    const dnsstub::report_search &search = run.report.searches[0];
    EXPECT_FALSE(search.hosts_tried);
    EXPECT_NE(search.exchange_code, WSAECONNREFUSED) << "reported as no server reached";
    ASSERT_GE(run.report.attempt_count, 1);
    const dnsstub::report_attempt &last = run.report.attempts[run.report.attempt_count - 1];
    EXPECT_EQ(last.outcome, DNSSTUB_OUTCOME_NETWORK_SHUT_DOWN)
        << static_cast<int>(last.outcome) << " " << last.code << " " << search.exchange_code;
    // The later tests find Winsock started again by their own res_init.
    testing_support::reset_library_state();
}

} // namespace
#endif
