// Lookups from many threads at once, through the exports alone, as a threaded host makes
// them. Every result must be the one its own name gets, the entry must belong to the
// calling thread (and stay as it was until that thread's next lookup), and no call may
// outlast the exchange's schedule. Two rounds: with the two scripted servers of
// run-stress.sh (answers, NXDOMAIN, a first server silent for one name, TCP after a
// truncated reply, numeric text, host aliases), then with no server at all, where the
// hosts file answers. Meanwhile one more thread keeps calling the configuration exports.
//
//   lookup_stress SERVER1 SERVER2 [inet6] [debug]
//
// "inet6" and "debug" go into RES_OPTIONS. The report goes to standard error (the trace
// of "debug" takes standard output). Exit status 0 when every check held.
#include "dnsstub.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int THREADS = 12;
constexpr int LOOPS = 2;
constexpr int WAIT_SECONDS = 1; // res_config's base time-out: one second per server
constexpr int SERVERS = 2;
// Above the schedule: the time a loaded machine (or Wine, or a sanitizer) adds.
constexpr int SLACK_MS = 2500;
constexpr std::size_t REPORTED_FAULTS = 20;

constexpr int WSAHOST_NOT_FOUND_CODE = 11001;
constexpr int BIG_ADDRESSES = 33; // over 512 bytes of answer: TC over UDP, then TCP

void set_variable(const char *name, const std::string &value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

// Address bytes as hex text, the form the checks compare.
std::string hex(const unsigned char *p, int n) {
    std::string out;
    char part[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(part, sizeof part, "%02x", p[i]);
        out += part;
    }
    return out;
}

std::string v4(int a, int b, int c, int d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    return hex(bytes, 4);
}

std::string mapped(int a, int b, int c, int d) {
    return "00000000000000000000ffff" + v4(a, b, c, d);
}

// What one name must give: an entry (code 0) or a null pointer with the code.
struct expectation {
    std::string name;
    int code = 0;
    std::string h_name;
    std::vector<std::string> aliases;
    short family = 0;
    std::vector<std::string> addresses;
};

expectation found(std::string name, std::string h_name, std::vector<std::string> aliases,
                  short family, std::vector<std::string> addresses) {
    return {std::move(name),    0,      std::move(h_name),
            std::move(aliases), family, std::move(addresses)};
}

expectation missing(std::string name, int code) { return {std::move(name), code, {}, {}, 0, {}}; }

// IPv4 results as the mode gives them: plain, or IPv4-mapped with inet6.
struct v4_form {
    bool inet6;
    short family() const { return inet6 ? DNSSTUB_AF_INET6 : DNSSTUB_AF_INET; }
    std::string operator()(int a, int b, int c, int d) const {
        return inet6 ? mapped(a, b, c, d) : v4(a, b, c, d);
    }
};

std::vector<expectation> with_servers(bool inet6) {
    const v4_form ip{inet6};
    std::vector<std::string> big;
    for (int i = 1; i <= BIG_ADDRESSES; ++i)
        big.push_back(ip(198, 51, 100, i));
    const std::vector<std::string> www{ip(192, 0, 2, 1), ip(192, 0, 2, 2)};
    std::vector<expectation> table{
        found("www.stress.test", "www.stress.test", {}, ip.family(), www),
        found("alias.stress.test", "www.stress.test", {"alias.stress.test"}, ip.family(), www),
        found("webby", "www.stress.test", {}, ip.family(), www), // HOSTALIASES
        found("quiet.stress.test", "quiet.stress.test", {}, ip.family(), {ip(192, 0, 2, 4)}),
        found("big.stress.test", "big.stress.test", {}, ip.family(), big),
        missing("nx.stress.test", WSAHOST_NOT_FOUND_CODE),
        found("192.0.2.77", "192.0.2.77", {}, ip.family(), {ip(192, 0, 2, 77)}),
    };
    if (inet6) {
        table.push_back(found("dual.stress.test", "dual.stress.test", {}, DNSSTUB_AF_INET6,
                              {"20010db8000000000000000000000003"}));
        table.push_back(found("2001:db8::77", "2001:db8::77", {}, DNSSTUB_AF_INET6,
                              {"20010db8000000000000000000000077"}));
    } else {
        table.push_back(
            found("dual.stress.test", "dual.stress.test", {}, DNSSTUB_AF_INET, {v4(192, 0, 2, 3)}));
        table.push_back(missing("2001:db8::77", WSAHOST_NOT_FOUND_CODE));
    }
    return table;
}

std::vector<expectation> without_servers(bool inet6) {
    const v4_form ip{inet6};
    std::vector<expectation> table{
        found("filehost.stress.test", "filehost.stress.test", {"filehost"}, ip.family(),
              {ip(10, 1, 2, 3)}),
        found("filehost", "filehost.stress.test", {"filehost"}, ip.family(), {ip(10, 1, 2, 3)}),
        found("webby", "www.stress.test", {}, ip.family(), {ip(10, 9, 9, 9)}),
        missing("absent.stress.test", WSAHOST_NOT_FOUND_CODE),
        found("192.0.2.77", "192.0.2.77", {}, ip.family(), {ip(192, 0, 2, 77)}),
    };
    if (inet6)
        table.push_back(found("v6host.stress.test", "v6host.stress.test", {}, DNSSTUB_AF_INET6,
                              {"20010db8000000000000000000000099"}));
    else
        table.push_back(missing("v6host.stress.test", WSAHOST_NOT_FOUND_CODE));
    return table;
}

// Everything that differs from the expectation, or "".
std::string judge(const dnsstub_hostent *h, int code, const expectation &e) {
    if (e.code != 0) {
        if (h != nullptr) return "an entry (" + std::string(h->h_name) + ") where none belongs";
        return code == e.code ? "" : "code " + std::to_string(code);
    }
    if (h == nullptr) return "no entry, code " + std::to_string(code);
    if (code != 0) return "code " + std::to_string(code) + " beside an entry";
    if (h->h_name == nullptr || e.h_name != h->h_name)
        return "name " + std::string(h->h_name ? h->h_name : "(null)");
    std::vector<std::string> aliases;
    for (char **a = h->h_aliases; a != nullptr && *a != nullptr; ++a)
        aliases.push_back(*a);
    if (aliases != e.aliases) return "aliases differ (" + std::to_string(aliases.size()) + ")";
    const int length = e.family == DNSSTUB_AF_INET6 ? 16 : 4;
    if (h->h_addrtype != e.family || h->h_length != length)
        return "family " + std::to_string(h->h_addrtype) + " length " + std::to_string(h->h_length);
    std::vector<std::string> addresses;
    for (char **a = h->h_addr_list; a != nullptr && *a != nullptr; ++a)
        addresses.push_back(hex(reinterpret_cast<const unsigned char *>(*a), length));
    if (addresses != e.addresses)
        return "addresses differ (" + std::to_string(addresses.size()) + ", first " +
               (addresses.empty() ? std::string("none") : addresses[0]) + ")";
    return "";
}

struct fault_list {
    std::mutex lock;
    std::vector<std::string> faults;
    std::size_t count = 0;
    void add(const std::string &text) {
        std::lock_guard<std::mutex> hold(lock);
        if (faults.size() < REPORTED_FAULTS) faults.push_back(text);
        ++count;
    }
};

#ifdef _WIN32
// Busy blocks of the process heap big enough to be a thread's lookup storage: the DLL
// takes one for each thread that looks up and must give it back as the thread ends.
long large_heap_blocks() {
    constexpr std::size_t LARGE = 8192;
    HANDLE heap = GetProcessHeap();
    PROCESS_HEAP_ENTRY entry{};
    long count = 0;
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.cbData >= LARGE) ++count;
    HeapUnlock(heap);
    return count;
}
#else
long large_heap_blocks() { return 0; } // a POSIX thread's storage goes with the thread
#endif

long long ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

struct worker_state {
    std::atomic<long long> busy_since_ms{-1}; // since the round began; -1 between calls
    std::atomic<int> current{-1};
    const dnsstub_hostent *entry = nullptr; // the one entry this thread was given
    long long longest_ms = 0;
    int lookups = 0;
};

struct round_setup {
    const char *title;
    std::vector<expectation> table;
    long long limit_ms;
};

void run_worker(int index, const round_setup &round, clock_type::time_point round_start,
                worker_state &me, fault_list &faults, std::latch &all_done) {
    const std::size_t n = round.table.size();
    for (int loop = 0; loop < LOOPS; ++loop) {
        for (std::size_t k = 0; k < n; ++k) {
            // Each thread starts its walk elsewhere, so different names run side by side.
            const std::size_t at = (k + static_cast<std::size_t>(index) * 3) % n;
            const expectation &e = round.table[at];
            me.current = static_cast<int>(at);
            me.busy_since_ms = ms_since(round_start);
            const auto start = clock_type::now();
            dnsstub_hostent *h = gethostbyname_nt(e.name.c_str());
            const int code = WSAGetLastError();
            const long long took = ms_since(start);
            me.busy_since_ms = -1;
            ++me.lookups;
            me.longest_ms = std::max(me.longest_ms, took);
            const std::string where = std::string(round.title) + ": thread " +
                                      std::to_string(index) + ": " + e.name + ": ";
            if (took > round.limit_ms)
                faults.add(where + "took " + std::to_string(took) + " ms, over the schedule");
            std::string wrong = judge(h, code, e);
            if (wrong.empty() && h != nullptr) {
                // Other threads' lookups run meanwhile; this thread's entry must not move.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                wrong = judge(h, 0, e);
                if (!wrong.empty()) wrong = "changed by another thread: " + wrong;
            }
            if (!wrong.empty()) faults.add(where + wrong);
            if (h != nullptr) {
                if (me.entry == nullptr) me.entry = h;
                if (me.entry != h) faults.add(where + "a second entry for one thread");
            }
        }
    }
    // A thread's storage goes with it: the threads stay until all are done, so the
    // entries compared afterwards were all alive at once.
    all_done.arrive_and_wait();
}

// Configuration calls that change nothing, made while the lookups run: a lookup must see
// either side of each, never half of one.
void run_configurer(const in_addr *server, const std::atomic<bool> &stop) {
    while (!stop.load()) {
        res_config(WAIT_SECONDS, 1);
        if (server != nullptr) res_addnameserver(server);
        (void)IsAuthoritativeAnswer();
        in_addr scratch{};
        (void)inet_aton("192.0.2.1", &scratch);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A hang is what the checks after a call cannot see: this one aborts the run instead.
void run_watchdog(const std::vector<worker_state> &workers, const round_setup &round,
                  clock_type::time_point round_start, const std::atomic<bool> &stop) {
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long long now = ms_since(round_start);
        for (std::size_t i = 0; i < workers.size(); ++i) {
            const long long since = workers[i].busy_since_ms.load();
            if (since >= 0 && now - since > round.limit_ms + SLACK_MS) {
                const int at = workers[i].current.load();
                std::fprintf(stderr, "%s: thread %zu hangs in the lookup of %s (%lld ms)\n",
                             round.title, i, at >= 0 ? round.table[at].name.c_str() : "?",
                             now - since);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }
}

void run_round(const round_setup &round, const in_addr *server, fault_list &faults) {
    std::vector<worker_state> workers(THREADS);
    const long large_before = large_heap_blocks();
    std::atomic<bool> stop{false};
    const auto start = clock_type::now();
    std::thread watchdog(run_watchdog, std::cref(workers), std::cref(round), start,
                         std::cref(stop));
    std::thread configurer(run_configurer, server, std::cref(stop));
    std::vector<std::thread> threads;
    std::latch all_done(THREADS);
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back(run_worker, i, std::cref(round), start, std::ref(workers[i]),
                             std::ref(faults), std::ref(all_done));
    for (std::thread &t : threads)
        t.join();
    stop = true;
    configurer.join();
    watchdog.join();

    int lookups = 0;
    long long longest = 0;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        lookups += workers[i].lookups;
        longest = std::max(longest, workers[i].longest_ms);
        for (std::size_t j = 0; j < i; ++j)
            if (workers[i].entry != nullptr && workers[i].entry == workers[j].entry)
                faults.add(std::string(round.title) + ": threads " + std::to_string(j) + " and " +
                           std::to_string(i) + " were given the same entry");
    }
    std::fprintf(stderr, "%s: %d lookups on %d threads in %lld ms, the longest %lld ms\n",
                 round.title, lookups, THREADS, ms_since(start), longest);
    const long kept = large_heap_blocks() - large_before;
    if (kept >= THREADS / 2)
        faults.add(std::string(round.title) + ": " + std::to_string(kept) +
                   " large heap blocks left after the threads ended");
}

bool write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A %windir% of our own with SYSTEM32/DRIVERS/ETC/HOSTS, and a host-alias file.
bool prepare_files(std::filesystem::path &root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    root = fs::temp_directory_path(ec) /
           ("dnsstub-stress-" + std::to_string(clock_type::now().time_since_epoch().count()));
    fs::path etc = root / "SYSTEM32" / "DRIVERS" / "ETC";
    fs::create_directories(etc, ec);
    if (ec) return false;
    const bool written = write_file(etc / "HOSTS", "# the stress test's hosts file\n"
                                                   "10.1.2.3 filehost.stress.test filehost\n"
                                                   "2001:db8::99 v6host.stress.test\n"
                                                   "10.9.9.9 www.stress.test\n") &&
                         write_file(root / "aliases", "webby www.stress.test\n");
    if (!written) return false;
    set_variable("windir", root.string());
    set_variable("HOSTALIASES", (root / "aliases").string());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SERVER1 SERVER2 [inet6] [debug]\n", argv[0]);
        return 2;
    }
    bool inet6 = false;
    std::string options;
    for (int i = 3; i < argc; ++i) {
        inet6 = inet6 || std::strcmp(argv[i], "inet6") == 0;
        options += std::string(options.empty() ? "" : " ") + argv[i];
    }
    set_variable("RES_OPTIONS", options);
    std::filesystem::path root;
    if (!prepare_files(root)) {
        std::fprintf(stderr, "cannot write the hosts and alias files\n");
        return 2;
    }
    in_addr servers[SERVERS]{};
    if (inet_aton(argv[1], &servers[0]) != 1 || inet_aton(argv[2], &servers[1]) != 1) {
        std::fprintf(stderr, "bad server address\n");
        return 2;
    }

    fault_list faults;
    // Families asked (AAAA first with inet6), each over both servers.
    const long long schedule_ms = (inet6 ? 2 : 1) * SERVERS * WAIT_SECONDS * 1000LL;
    if (res_init() != 0) return 2;
    res_config(WAIT_SECONDS, 1);
    for (const in_addr &s : servers)
        res_addnameserver(&s);
    run_round({"servers", with_servers(inet6), schedule_ms + SLACK_MS}, &servers[0], faults);
    // res_init empties the server table: from here on only the hosts file answers.
    if (res_init() != 0) return 2;
    run_round({"hosts file", without_servers(inet6), schedule_ms + SLACK_MS}, nullptr, faults);

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    for (const std::string &f : faults.faults)
        std::fprintf(stderr, "FAULT %s\n", f.c_str());
    if (faults.count > faults.faults.size())
        std::fprintf(stderr, "... %zu faults in all\n", faults.count);
    std::fprintf(stderr, faults.count == 0 ? "all checks held\n" : "FAILED\n");
    return faults.count == 0 ? 0 : 1;
}
