// Serial lookups of one name through one of the modes of lookup_modes.cpp, measured from
// inside the process: the rate, the round-trip distribution, CPU time and heap
// allocations per lookup, and the peak resident set (VmHWM). One mode per process, so
// the peak is the mode's own.
//
//   dnsstub_bench_lookup MODE SERVER NAME ADDRESS COUNT [SAMPLES_FILE]
//
// Prints one line of key=value figures; exits 1 when any lookup failed.
#include "lookup_modes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <time.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BENCH_NO_HEAP_COUNTER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_NO_HEAP_COUNTER 1
#endif
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

[[maybe_unused]] void note_allocation() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

} // namespace

#if !defined(BENCH_NO_HEAP_COUNTER) && defined(__GLIBC__)
// The C library's own entry points, under the names it exports for interposers.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

extern "C" void *malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, std::size_t size) {
    note_allocation();
    return __libc_realloc(p, size);
}
constexpr bool heap_counter = true;
#else
constexpr bool heap_counter = false;
#endif

namespace {

constexpr int WARMUP_LOOKUPS = 50;
constexpr double NS_PER_US = 1000.0;

long long cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<long long>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000LL +
           u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

struct loop_result {
    int failures;
    long long wall_ns;
    long long cpu_us;
    long allocations;
};

// The measured loop, kept out of line under its own name so that callgrind can count
// just this (--toggle-collect=measure_loop).
__attribute__((noinline)) loop_result measure_loop(const lookup_mode &mode, int count,
                                                   long long *samples) {
    loop_result r{};
    allocations = 0;
    long long cpu_start = cpu_us();
    long long start = now_ns();
    counting = true;
    for (int i = 0; i < count; ++i) {
        long long before = now_ns();
        if (!mode.lookup()) ++r.failures;
        samples[i] = now_ns() - before;
    }
    counting = false;
    r.wall_ns = now_ns() - start;
    r.cpu_us = cpu_us() - cpu_start;
    r.allocations = allocations.load();
    return r;
}

// The peak resident set of this program image (VmHWM). getrusage's ru_maxrss would do,
// but Linux carries it over an exec, so it would report the launcher's peak instead.
long peak_rss_kb() {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

bool write_samples(const char *path, const std::vector<long long> &samples) {
    std::FILE *f = std::fopen(path, "w");
    if (f == nullptr) return false;
    for (long long ns : samples)
        std::fprintf(f, "%.3f\n", static_cast<double>(ns) / NS_PER_US);
    return std::fclose(f) == 0;
}

double percentile_us(std::vector<long long> sorted, double p) {
    std::sort(sorted.begin(), sorted.end());
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[at]) / NS_PER_US;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr,
                     "usage: %s MODE SERVER NAME ADDRESS COUNT [SAMPLES_FILE]\n"
                     "modes: %s\n",
                     argv[0], lookup_mode_names());
        return 2;
    }
    const lookup_mode *mode = find_lookup_mode(argv[1]);
    lookup_target target{argv[2], argv[3], {}};
    int count = std::atoi(argv[5]);
    if (mode == nullptr || !parse_address(argv[4], target.expect) || count <= 0) {
        std::fprintf(stderr, "bad mode, address or count\n");
        return 2;
    }
    if (!mode->setup(target)) {
        std::fprintf(stderr, "%s: set-up failed\n", mode->name);
        return 1;
    }
    for (int i = 0; i < WARMUP_LOOKUPS; ++i) {
        if (!mode->lookup()) {
            std::fprintf(stderr, "%s: warm-up lookup failed\n", mode->name);
            return 1;
        }
    }
    std::vector<long long> samples(static_cast<std::size_t>(count));
    loop_result r = measure_loop(*mode, count, samples.data());
    mode->teardown();

    std::printf("mode=%s count=%d failures=%d seconds=%.6f rate=%.1f median_us=%.2f "
                "p99_us=%.2f cpu_us=%.3f allocs=%s%.2f rss_kb=%ld\n",
                mode->name, count, r.failures, static_cast<double>(r.wall_ns) / 1e9,
                count / (static_cast<double>(r.wall_ns) / 1e9), percentile_us(samples, 0.5),
                percentile_us(samples, 0.99), static_cast<double>(r.cpu_us) / count,
                heap_counter ? "" : "-",
                heap_counter ? static_cast<double>(r.allocations) / count : 1.0, peak_rss_kb());
    if (argc == 7 && !write_samples(argv[6], samples)) {
        std::fprintf(stderr, "cannot write %s\n", argv[6]);
        return 1;
    }
    return r.failures == 0 ? 0 : 1;
}
