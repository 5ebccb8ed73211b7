// Win32: loading and unloading the DLL, with lookups in between, leaves nothing behind
// on the process heap (every lock and block the DLL made is released at FreeLibrary).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include "unit/platform/heap_blocks.h"

#include <cstdlib>
#include <string>

namespace {

// One load, a configuration call and a numeric lookup, one unload.
bool cycle(const std::string &dll) {
    HMODULE module = LoadLibraryA(dll.c_str());
    if (module == nullptr) return false;
    using init_call = int(__stdcall *)();
    using lookup_call = void *(__stdcall *)(const char *);
    // Through void *, as a looked-up address carries no type of its own.
    auto init =
        reinterpret_cast<init_call>(reinterpret_cast<void *>(GetProcAddress(module, "res_init")));
    auto lookup = reinterpret_cast<lookup_call>(
        reinterpret_cast<void *>(GetProcAddress(module, "gethostbyname_nt")));
    bool ok = init != nullptr && lookup != nullptr && init() == 0 && lookup("10.0.0.1") != nullptr;
    FreeLibrary(module);
    return ok;
}

TEST(Unload, LoadCyclesLeaveNothingOnTheHeap) {
    const char *build = std::getenv("DNSSTUB_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "DNSSTUB_BUILD_DIR names the build";
    const std::string dll = std::string("Z:") + build + "/dnsstub.dll";
    constexpr int CYCLES = 200;
    ASSERT_TRUE(cycle(dll)) << dll;
    const long before = busy_heap_blocks();
    for (int i = 0; i < CYCLES; ++i)
        ASSERT_TRUE(cycle(dll));
    EXPECT_LT(busy_heap_blocks() - before, CYCLES / 10);
}

} // namespace
#endif
