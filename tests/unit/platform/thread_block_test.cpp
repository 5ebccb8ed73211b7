// Win32, the library linked statically (no DllMain of its own): each thread's block is
// given back as the thread ends.
#ifdef _WIN32
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "unit/platform/heap_blocks.h"

using namespace dnsstub;

namespace {

DWORD WINAPI take_block(LPVOID made) {
    *static_cast<bool *>(made) = os_thread_block() != nullptr;
    return 0;
}

bool thread_takes_block() {
    bool made = false;
    HANDLE thread = CreateThread(nullptr, 0, take_block, &made, 0, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return made;
}

TEST(ThreadBlock, EndingThreadsGiveTheirBlocksBack) {
    constexpr int THREADS = 50;
    ASSERT_TRUE(thread_takes_block());
    const long before = busy_heap_blocks();
    for (int i = 0; i < THREADS; ++i)
        ASSERT_TRUE(thread_takes_block());
    EXPECT_LT(busy_heap_blocks() - before, THREADS / 5);
}

} // namespace
#endif
