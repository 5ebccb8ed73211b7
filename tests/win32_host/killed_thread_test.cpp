// Win32: a thread looping over numeric lookups, killed with TerminateThread at random
// moments (the watchdog a host reaches for, since a lookup cannot be cancelled), while
// other threads look names up and reconfigure. After every kill a fresh thread's lookup
// and a configuration call return, and every other lookup returned an entry.
#include "dnsstub.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace {

constexpr int KILLS = 300;
constexpr DWORD CALL_BOUND_MS = 5000;

std::atomic<bool> stopping{false};
std::atomic<long> lookups{0};
std::atomic<long> failures{0};
std::atomic<long> reconfigurations{0};

DWORD WINAPI victim(LPVOID ready) {
    gethostbyname_nt("10.0.0.1"); // the thread's storage is made outside the kill window
    SetEvent(static_cast<HANDLE>(ready));
    for (;;)
        gethostbyname_nt("10.0.0.1");
}

DWORD WINAPI looker(LPVOID) {
    while (!stopping.load()) {
        if (gethostbyname_nt("192.0.2.1") == nullptr) failures.fetch_add(1);
        lookups.fetch_add(1);
    }
    return 0;
}

DWORD WINAPI reconfigurer(LPVOID) {
    in_addr server{};
    server.s_addr = htonl(0x7F000001);
    while (!stopping.load()) {
        res_init();
        res_config(2, 1);
        res_addnameserver(&server);
        reconfigurations.fetch_add(1);
    }
    return 0;
}

DWORD WINAPI one_lookup(LPVOID) { return gethostbyname_nt("10.0.0.2") != nullptr ? 0 : 1; }

DWORD WINAPI one_configuration(LPVOID) {
    res_config(2, 1);
    return 0;
}

// Runs `body` on a thread of its own: its exit code, or -1 when it did not end in time.
int bounded(LPTHREAD_START_ROUTINE body) {
    HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
    if (thread == nullptr) return -2;
    DWORD code = 0;
    const bool ended = WaitForSingleObject(thread, CALL_BOUND_MS) == WAIT_OBJECT_0 &&
                       GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return ended ? static_cast<int>(code) : -1;
}

TEST(KilledThread, KilledLookupsStopNoOtherThread) {
    ASSERT_EQ(res_init(), 0);
    HANDLE others[4];
    others[0] = CreateThread(nullptr, 0, looker, nullptr, 0, nullptr);
    others[1] = CreateThread(nullptr, 0, looker, nullptr, 0, nullptr);
    others[2] = CreateThread(nullptr, 0, reconfigurer, nullptr, 0, nullptr);
    others[3] = CreateThread(nullptr, 0, reconfigurer, nullptr, 0, nullptr);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> spin(0, 200000);
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    int kills = 0;
    for (; kills < KILLS; ++kills) {
        HANDLE thread = CreateThread(nullptr, 0, victim, ready, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(ready, CALL_BOUND_MS), WAIT_OBJECT_0);
        // A moment of its loop that nothing here can foresee.
        std::atomic<int> wait{spin(random)};
        while (wait.fetch_sub(1, std::memory_order_relaxed) > 0) {
        }
        TerminateThread(thread, 1);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        ASSERT_EQ(bounded(one_lookup), 0) << "a fresh thread's lookup after kill " << kills + 1;
        ASSERT_EQ(bounded(one_configuration), 0) << "res_config after kill " << kills + 1;
    }
    stopping.store(true);
    EXPECT_EQ(WaitForMultipleObjects(4, others, TRUE, CALL_BOUND_MS), WAIT_OBJECT_0)
        << "a looking-up or reconfiguring thread did not stop";
    for (HANDLE h : others)
        CloseHandle(h);
    CloseHandle(ready);
    std::printf("%d kills; %ld lookups beside them, %ld failed; %ld reconfigurations\n", kills,
                lookups.load(), failures.load(), reconfigurations.load());
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_GT(reconfigurations.load(), 0);
}

} // namespace
