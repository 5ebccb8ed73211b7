// Win32: a host DLL that links the static library, loaded, used for one numeric lookup
// and freed many times, with and without an entry point of its own: the free TLS
// indexes and the private bytes stay as they were.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int ROUNDS = 1500;
// A round that kept its thread block would leave about 16 KB; 1,500 of them 24 MB.
constexpr SIZE_T PRIVATE_GROWTH_MAX = 2 * 1024 * 1024;

// How many TLS indexes the process could still take.
int free_tls_indexes() {
    std::vector<DWORD> taken;
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(index);
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

// The committed private memory of the process, region by region (Wine leaves the
// counter of GetProcessMemoryInfo at 0).
SIZE_T private_bytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char *at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char *>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        if (region.RegionSize == 0) break;
    }
    return total;
}

// One load, one lookup, one unload: the lookup's result, or -2 when the DLL or its
// export could not be had.
int round_trip(const std::string &dll) {
    HMODULE module = LoadLibraryA(dll.c_str());
    if (module == nullptr) return -2;
    using lookup_call = int (*)();
    // Through void *, as a looked-up address carries no type of its own.
    auto lookup = reinterpret_cast<lookup_call>(
        reinterpret_cast<void *>(GetProcAddress(module, "host_lookup")));
    int rc = lookup != nullptr ? lookup() : -2;
    FreeLibrary(module);
    return rc;
}

class HostDll : public ::testing::TestWithParam<const char *> {};

TEST_P(HostDll, LoadRoundsKeepTlsIndexesAndPrivateBytes) {
    const char *build = std::getenv("DNSSTUB_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "DNSSTUB_BUILD_DIR names the build";
    const std::string dll = std::string("Z:") + build + "/tests/win32_host/" + GetParam() + ".dll";
    ASSERT_EQ(round_trip(dll), 0) << dll;
    const int indexes_before = free_tls_indexes();
    const SIZE_T bytes_before = private_bytes();
    for (int i = 0; i < ROUNDS; ++i)
        ASSERT_EQ(round_trip(dll), 0) << "round " << i;
    const int indexes_after = free_tls_indexes();
    const SIZE_T bytes_after = private_bytes();
    std::printf("%s: %d rounds; free TLS indexes %d -> %d; private bytes %lu -> %lu\n", GetParam(),
                ROUNDS, indexes_before, indexes_after, static_cast<unsigned long>(bytes_before),
                static_cast<unsigned long>(bytes_after));
    EXPECT_EQ(indexes_after, indexes_before);
    EXPECT_LT(bytes_after, bytes_before + PRIVATE_GROWTH_MAX);
}

INSTANTIATE_TEST_SUITE_P(Modules, HostDll,
                         ::testing::Values("host_module_plain", "host_module_own_main"));

} // namespace
