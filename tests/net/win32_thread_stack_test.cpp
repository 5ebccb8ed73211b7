// Win32 threads with small stacks (CreateThread, the size a reservation): a host thread
// that never calls the library keeps its whole stack, and lookups fit the documented
// stack. The depth is measured by painting the thread's stack below its entry frame.
#ifdef _WIN32
#include "support/replies.h"
#include "support/server.h"
#include "unit/hosts/hosts_dir.h"

#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using testing_net::configure_resolver;
using testing_net::scripted_server;
using testing_support::reset_library_state;

namespace {

// The stack a lookup needs, as README and dnsstub(3) give it, and the margin for the
// thread's own frames.
constexpr std::size_t LOOKUP_STACK = 20 * 1024;
constexpr std::size_t STACK_MARGIN = 2 * 1024;
constexpr std::size_t PAGE = 4096;
constexpr unsigned char PAINT = 0xA5;
const char *const SERVER = "127.0.0.2";

struct stack_run {
    int (*body)(void *);
    void *arg;
    int result = -1;
    std::size_t reserved = 0; // the reservation the thread really got
    std::size_t depth = 0;    // bytes below the entry frame the body touched
};

// Touches every byte from just below this frame down to `floor`, top down so that each
// page's guard moves ahead of the writes.
__attribute__((noinline)) void paint_down_to(const unsigned char *floor) {
    volatile unsigned char here = 0;
    for (volatile unsigned char *p = &here - 64; p > floor; --p)
        *p = PAINT;
}

DWORD WINAPI run_painted(LPVOID arg) {
    auto *run = static_cast<stack_run *>(arg);
    volatile unsigned char top = 0;
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(const_cast<unsigned char *>(&top), &info, sizeof info);
    auto *base = static_cast<const unsigned char *>(info.AllocationBase);
    const auto *entry = const_cast<const unsigned char *>(&top);
    run->reserved = static_cast<std::size_t>(entry - base);
    // The guard page and the system's own reserve at the bottom stay untouched.
    const unsigned char *floor = base + 3 * PAGE;
    paint_down_to(floor);
    run->result = run->body(run->arg);
    const unsigned char *p = floor + 1;
    while (p < entry && *p == PAINT)
        ++p;
    run->depth = static_cast<std::size_t>(entry - p);
    return 0;
}

// Runs `body` on a new thread with a stack reservation of `stack` bytes; false when the
// thread could not be made or did not end within 20 s.
bool on_thread_with_stack(std::size_t stack, stack_run &run) {
    HANDLE thread =
        CreateThread(nullptr, stack, run_painted, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    const bool ended = WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

class Win32ThreadStack : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        dir.write("10.9.9.9 hosts.example\n");
    }
    void TearDown() override {
        ::unsetenv("RES_OPTIONS");
        reset_library_state();
    }
    hosts_testing::hosts_dir dir;
};

TEST_F(Win32ThreadStack, HostThreadKeepsMostOfA32KiBStack) {
    ASSERT_NE(gethostbyname_nt("192.0.2.1"), nullptr); // the library is loaded and in use
    stack_run run{[](void *) {
                      volatile unsigned char block[24 * 1024];
                      for (std::size_t i = 0; i < sizeof block; i += 512)
                          block[i] = static_cast<unsigned char>(i);
                      return static_cast<int>(block[512]);
                  },
                  nullptr};
    ASSERT_TRUE(on_thread_with_stack(32 * 1024, run));
    EXPECT_EQ(run.result, 0);
    EXPECT_GE(run.depth, 24u * 1024);
}

// With no server the hosts file answers; then the server's deepest path.
int deep_lookups(void *) {
    if (!configure_resolver({}, 1, 1)) return 10;
    if (gethostbyname_nt("192.0.2.1") == nullptr) return 1;
    if (gethostbyname_nt("hosts.example") == nullptr) return 2;
    if (!configure_resolver({SERVER}, 1, 1)) return 11;
    return gethostbyname_nt("www.example.com") == nullptr ? 0 : 3; // another name's address
}

// Numeric, hosts-file and server lookups with the trace on, on a thread whose stack is
// the documented figure and a little more; the depth they reach is reported.
TEST_F(Win32ThreadStack, LookupsFitTheDocumentedStack) {
    scripted_server server(SERVER, testing_net::DEEPEST_SCENARIO);
    ASSERT_TRUE(server.ok()) << server.error();
    ::setenv("RES_OPTIONS", "debug", 1);
    stack_run run{deep_lookups, nullptr};
    ASSERT_TRUE(on_thread_with_stack(LOOKUP_STACK + STACK_MARGIN, run));
    std::fprintf(stderr, "lookups on a %zu-byte reservation used %zu bytes of stack\n",
                 run.reserved, run.depth);
    RecordProperty("lookup_stack_bytes", static_cast<int>(run.depth));
    EXPECT_EQ(run.result, 0);
    EXPECT_GE(server.queries().size(), 2u) << "the server path was not taken";
    EXPECT_LE(run.depth, LOOKUP_STACK);
}

} // namespace
#endif
