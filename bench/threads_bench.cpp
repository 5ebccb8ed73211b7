// Lookups from several threads at once through one of the modes of lookup_modes.cpp,
// each thread with its own mode state (for c-ares, its own channel): the aggregate rate
// from the moment every thread is ready to the moment the last one is done.
//
//   dnsstub_bench_threads MODE SERVER NAME ADDRESS THREADS COUNT
//
// COUNT lookups per thread. Prints one line of key=value figures; exits 1 when any
// lookup failed.
#include "lookup_modes.h"

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace {

constexpr int WARMUP_LOOKUPS = 50;
constexpr int MAX_THREADS = 64;

// Set-up and tear-down run one thread at a time (c-ares's library start is not made for
// several at once). No thread looks up before every one is set up: dnsstub's set-up
// calls res_init, which empties the server table for every thread. The measured loops
// all start together, once every warm-up is done.
struct start_line {
    explicit start_line(int threads) : sync(threads, mark{this}) {}
    struct mark {
        start_line *line;
        void operator()() noexcept { line->start_ns = now_ns(); }
    };
    std::mutex lock;
    long long start_ns = 0;
    std::barrier<mark> sync;
};

struct thread_result {
    bool set_up = false;
    int failures = 0;
    long long end_ns = 0;
};

void run_thread(const lookup_mode &mode, const lookup_target &target, int count, start_line &line,
                thread_result &out) {
    {
        std::lock_guard<std::mutex> hold(line.lock);
        out.set_up = mode.setup(target);
    }
    line.sync.arrive_and_wait();
    for (int i = 0; out.set_up && i < WARMUP_LOOKUPS; ++i)
        if (!mode.lookup()) ++out.failures;
    line.sync.arrive_and_wait(); // the start: the last to arrive takes the time
    for (int i = 0; out.set_up && i < count; ++i)
        if (!mode.lookup()) ++out.failures;
    out.end_ns = now_ns();
    std::lock_guard<std::mutex> hold(line.lock);
    if (out.set_up) mode.teardown();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s MODE SERVER NAME ADDRESS THREADS COUNT\n"
                     "modes: %s\n",
                     argv[0], lookup_mode_names());
        return 2;
    }
    const lookup_mode *mode = find_lookup_mode(argv[1]);
    lookup_target target{argv[2], argv[3], {}};
    const int threads = std::atoi(argv[5]);
    const int count = std::atoi(argv[6]);
    if (mode == nullptr || !parse_address(argv[4], target.expect) || threads <= 0 ||
        threads > MAX_THREADS || count <= 0) {
        std::fprintf(stderr, "bad mode, address, thread count or count\n");
        return 2;
    }
    start_line line(threads);
    std::vector<thread_result> results(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(run_thread, std::cref(*mode), std::cref(target), count, std::ref(line),
                          std::ref(results[static_cast<std::size_t>(i)]));
    for (std::thread &t : pool)
        t.join();

    int failures = 0;
    long long end_ns = 0;
    for (const thread_result &r : results) {
        if (!r.set_up) {
            std::fprintf(stderr, "%s: set-up failed\n", mode->name);
            return 1;
        }
        failures += r.failures;
        end_ns = std::max(end_ns, r.end_ns);
    }
    const double seconds = static_cast<double>(end_ns - line.start_ns) / 1e9;
    const long long lookups = static_cast<long long>(threads) * count;
    std::printf("mode=%s threads=%d count=%d failures=%d seconds=%.6f rate=%.1f\n", mode->name,
                threads, count, failures, seconds, static_cast<double>(lookups) / seconds);
    return failures == 0 ? 0 : 1;
}
