// The library in a demanding host: forks beside threads in lookups, small thread stacks,
// a system log nobody reads, cancelled threads, a blocked or closed standard stream.
// Each row runs in a child process with a deadline, so a hang fails the row instead of
// holding CI. The program runs in a private network namespace and a private /dev
// (tests/support/netns-run.sh and devns-run.sh), where it may bind /dev/log.
#include "support/replies.h"
#include "support/server.h"

#include "frame/frame.h"
#include "platform/platform.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dnsstub;

using testing_net::configure_resolver;
using testing_net::DEEPEST_SCENARIO;
using testing_net::scripted_server;
using testing_support::open_descriptors;
using testing_support::reset_library_state;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The stack a lookup needs, as README and dnsstub(3) give it, and the margin the row
// that holds the library to it adds for the thread's own frame.
constexpr std::size_t LOOKUP_STACK = 20 * 1024;
constexpr std::size_t STACK_MARGIN = 2 * 1024;

constexpr int HUNG = -1;
constexpr int ROW_DEADLINE_MS = 20000;
constexpr const char *LOG_PATH = "/dev/log";
const char *const NAME = "www.example.com";
const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n";

// Runs `body` in a child process of a group of its own and waits at most
// `deadline_ms`: the child's exit status, HUNG when the group had to be killed, or
// -100 - signal when the child died of one.
template <class Body>
int in_child(Body body, int deadline_ms = ROW_DEADLINE_MS) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        ::setpgid(0, 0);
        ::_exit(body());
    }
    ::setpgid(pid, pid);
    const std::int64_t until = os_monotonic_ms() + deadline_ms;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (os_monotonic_ms() > until) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return HUNG;
        }
        ::usleep(2000);
    }
    if (WIFSIGNALED(status)) return -100 - WTERMSIG(status);
    return WEXITSTATUS(status);
}

// A thread of exactly `stack` bytes running `body`: false when it could not be made.
template <class Body>
bool on_thread_with_stack(std::size_t stack, Body body) {
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    bool made = ::pthread_attr_setstacksize(&attr, stack) == 0;
    pthread_t thread{};
    auto run = [](void *arg) -> void * {
        (*static_cast<Body *>(arg))();
        return nullptr;
    };
    made = made && ::pthread_create(&thread, &attr, run, &body) == 0;
    ::pthread_attr_destroy(&attr);
    if (made) ::pthread_join(thread, nullptr);
    return made;
}

// Standard output into a file of its own, unbuffered, so each trace line is a write.
void stdout_to_temp_file() {
    std::string path = testing_support::temp_file("");
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ::dup2(fd, 1);
    ::close(fd);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

sockaddr_un log_address() {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", LOG_PATH);
    return at;
}

// A socket bound on /dev/log that nobody reads; a stream one gets a full backlog.
class stuck_log {
  public:
    explicit stuck_log(int type) {
        ::unlink(LOG_PATH);
        sockaddr_un at = log_address();
        fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        if (!bound_ || type != SOCK_STREAM) return;
        bound_ = ::listen(fd_, 0) == 0;
        for (int i = 0; i < 64; ++i) {
            int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(c, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
                ::close(c);
                break;
            }
            waiting_.push_back(c);
        }
    }
    ~stuck_log() {
        for (int c : waiting_)
            ::close(c);
        ::close(fd_);
        ::unlink(LOG_PATH);
    }
    stuck_log(const stuck_log &) = delete;
    stuck_log &operator=(const stuck_log &) = delete;
    bool bound() const { return bound_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::vector<int> waiting_;
};

class HostLife : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DNSSTUB_PRIVATE_DEV"), nullptr)
            << "run under tests/support/devns-run.sh";
        reset_library_state();
    }
    void TearDown() override { reset_library_state(); }
};

// ---- Fork ----------------------------------------------------------------------------

// Threads look names up and one reconfigures while the main thread forks; every child
// initialises and looks a name up at once.
TEST_F(HostLife, ChildrenOfAThreadedHostLookUpAtOnce) {
    constexpr int FORKS = 40;
    int hung = in_child([] {
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                gethostbyname_nt("10.1.2.3");
                ++running;
                while (!stop.load())
                    gethostbyname_nt("10.1.2.3");
            });
        threads.emplace_back([&] {
            res_init();
            ++running;
            while (!stop.load())
                res_init();
        });
        // The forks start once every thread has made its storage: the sanitizers'
        // allocators, unlike the C library's, are not made usable again in a child forked
        // while another thread allocates.
        for (int waited = 0; running.load() < 5 && waited < 5000; ++waited)
            ::usleep(1000);
        int children_hung = 0;
        for (int i = 0; i < FORKS; ++i) {
            int rc = in_child(
                [] {
                    if (res_init() != 0) return 1;
                    const dnsstub_hostent *e = gethostbyname_nt("10.9.8.7");
                    return e != nullptr ? 0 : 2;
                },
                1000);
            if (rc != 0) ++children_hung;
        }
        stop = true;
        for (auto &t : threads)
            t.join();
        return children_hung;
    });
    EXPECT_EQ(hung, 0) << "children that hung or failed";
}

// ---- Thread stacks -------------------------------------------------------------------

// A host linked with the library gets the whole of every thread's stack, however small.
TEST_F(HostLife, SmallHostThreadsKeepTheirStacks) {
    if (SANITIZED) GTEST_SKIP() << "a sanitizer's own frames do not fit these stacks";
    int rc = in_child([] {
        if (!on_thread_with_stack(PTHREAD_STACK_MIN, [] {})) return 1;
        bool ran = false;
        if (!on_thread_with_stack(32 * 1024, [&] {
                volatile char use[20000];
                std::memset(const_cast<char *>(use), 1, sizeof use);
                ran = use[sizeof use - 1] == 1;
            }))
            return 2;
        return ran ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

// The deepest lookup: the trace on, over TCP, a reply that makes a system-log record.
int deepest_lookup(const scripted_server &server) {
    if (!configure_resolver({server.address()}, 1, 1)) return 10;
    const dnsstub_hostent *e = gethostbyname_nt(NAME);
    return e == nullptr ? 0 : 11; // the only address belongs to another name
}

// What a thread on a stack of our own took: the bytes above its function's frame (its
// descriptor and static TLS) and the depth its body reached below that frame.
struct stack_use {
    std::size_t overhead = 0;
    std::size_t depth = 0;
    bool ran = false;
};

constexpr unsigned char PAINT = 0xA5;

// Runs `body` on a painted stack of `size` bytes above a page that faults, so that an
// overflow kills the child instead of writing elsewhere.
template <class Body>
stack_use on_own_stack(std::size_t size, Body body) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    stack_use use;
    void *map =
        ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return use;
    auto *base = static_cast<unsigned char *>(map) + page;
    ::mprotect(map, page, PROT_NONE);
    std::memset(base, PAINT, size);
    struct probe {
        Body *body;
        std::uintptr_t top;
    } p{&body, 0};
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstack(&attr, base, size);
    pthread_t thread{};
    auto run = [](void *arg) -> void * {
        auto *q = static_cast<probe *>(arg);
        volatile char here = 0;
        q->top = reinterpret_cast<std::uintptr_t>(&here);
        (*q->body)();
        return nullptr;
    };
    if (::pthread_create(&thread, &attr, run, &p) == 0) {
        ::pthread_join(thread, nullptr);
        std::size_t untouched = 0;
        while (untouched < size && base[untouched] == PAINT)
            ++untouched;
        use.overhead = reinterpret_cast<std::uintptr_t>(base + size) - p.top;
        use.depth = p.top - reinterpret_cast<std::uintptr_t>(base + untouched);
        use.ran = true;
    }
    ::pthread_attr_destroy(&attr);
    ::munmap(map, size + page);
    return use;
}

// Lookups run on a thread whose stack, past its descriptor and static TLS, is what the
// documentation gives and a little more.
TEST_F(HostLife, LookupFitsTheDocumentedStack) {
    if (SANITIZED) GTEST_SKIP() << "a sanitizer's own frames do not fit these stacks";
    scripted_server server("127.0.0.2", RECORDS + DEEPEST_SCENARIO);
    ASSERT_TRUE(server.ok()) << server.error();
    int rc = in_child([&] {
        ::setenv("RES_OPTIONS", "debug", 1);
        stdout_to_temp_file();
        const std::size_t overhead = on_own_stack(64 * 1024, [] {}).overhead;
        for (int i = 0; i < 3; ++i) {
            int result = -1;
            if (!on_own_stack(overhead + LOOKUP_STACK + STACK_MARGIN, [&] {
                     result = deepest_lookup(server);
                 }).ran)
                return 20;
            if (result != 0) return result;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc < -100 ? "killed by signal " + std::to_string(-100 - rc) : "");
    EXPECT_GE(server.queries().size(), 6u);
}

// The depth the deepest lookup reaches on a painted stack: the documented figure must
// cover it.
TEST_F(HostLife, DeepestLookupStaysWithinTheDocumentedStack) {
    if (SANITIZED) GTEST_SKIP() << "a sanitizer's frames are not the library's";
    scripted_server server("127.0.0.2", RECORDS + DEEPEST_SCENARIO);
    ASSERT_TRUE(server.ok()) << server.error();
    int kib = in_child([&] {
        ::setenv("RES_OPTIONS", "debug", 1);
        stdout_to_temp_file();
        int result = -1;
        stack_use use = on_own_stack(512 * 1024, [&] { result = deepest_lookup(server); });
        if (!use.ran || result != 0) return 255;
        std::fprintf(stderr, "the deepest lookup used %zu bytes of stack\n", use.depth);
        return static_cast<int>((use.depth + 1023) / 1024);
    });
    ASSERT_GT(kib, 0);
    ASSERT_LT(kib, 255);
    RecordProperty("lookup_stack_kib", kib);
    EXPECT_LE(static_cast<std::size_t>(kib) * 1024, LOOKUP_STACK);
}

// ---- A system log nobody reads -------------------------------------------------------

TEST_F(HostLife, StuckSystemLogLosesRecordsAndNeverWaits) {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagram socket never read" : "stream backlog full");
        stuck_log log(type);
        ASSERT_TRUE(log.bound());
        const std::int64_t start = os_monotonic_ms();
        int rc = in_child(
            [] {
                for (int i = 0; i < 100; ++i)
                    log_message(4, "record %d", i);
                return 0;
            },
            5000);
        EXPECT_EQ(rc, 0);
        EXPECT_LT(os_monotonic_ms() - start, 2000);
    }
}

// Replies that each make a record, with the log stuck: every lookup ends within the
// exchange's own schedule (one second and one try here).
TEST_F(HostLife, LookupsKeepTheirScheduleWithAStuckLog) {
    scripted_server server("127.0.0.2", RECORDS + DEEPEST_SCENARIO);
    ASSERT_TRUE(server.ok()) << server.error();
    stuck_log log(SOCK_DGRAM);
    ASSERT_TRUE(log.bound());
    int rc = in_child(
        [&] {
            if (!configure_resolver({server.address()}, 1, 1)) return 1;
            for (int i = 0; i < 30; ++i) {
                const std::int64_t start = os_monotonic_ms();
                gethostbyname_nt(NAME);
                if (os_monotonic_ms() - start > 2500) return 2;
            }
            return 0;
        },
        10000);
    EXPECT_EQ(rc, 0);
}

// ---- Cancellation --------------------------------------------------------------------

// Threads cancelled while their lookup waits for a reply: no descriptor stays open.
TEST_F(HostLife, CancelledLookupsLeaveNoDescriptor) {
    scripted_server server("127.0.0.2", RECORDS + "udp * delay:40 answer\n");
    ASSERT_TRUE(server.ok()) << server.error();
    int rc = in_child([&] {
        if (!configure_resolver({server.address()}, 1, 1)) return 1;
        const int before = open_descriptors();
        for (int i = 0; i < 30; ++i) {
            pthread_t thread{};
            auto run = [](void *) -> void * {
                for (;;) {
                    gethostbyname_nt(NAME);
                    ::pthread_testcancel();
                }
            };
            if (::pthread_create(&thread, nullptr, run, nullptr) != 0) return 2;
            ::usleep(15000);
            ::pthread_cancel(thread);
            ::pthread_join(thread, nullptr);
        }
        const int after = open_descriptors();
        if (after != before) {
            std::fprintf(stderr, "descriptors %d before, %d after\n", before, after);
            return 3;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A thread cancelled inside res_init while the trace is on leaves the lock free.
TEST_F(HostLife, CancelledInitLeavesTheLockFree) {
    int rc = in_child([] {
        ::setenv("RES_OPTIONS", "debug ndots:2 debug inet6", 1);
        stdout_to_temp_file();
        for (int i = 0; i < 40; ++i) {
            pthread_t thread{};
            auto run = [](void *) -> void * {
                for (;;) {
                    res_init();
                    ::pthread_testcancel();
                }
            };
            if (::pthread_create(&thread, nullptr, run, nullptr) != 0) return 2;
            ::usleep(static_cast<unsigned>(200 + 97 * i % 800));
            ::pthread_cancel(thread);
            ::pthread_join(thread, nullptr);
            if (res_init() != 0 || gethostbyname_nt("10.0.0.1") == nullptr) return 3;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc == HUNG ? "a later call hung" : "");
}

// A host that exits while its other threads are still looking up: the library's
// destructors leave those threads' storage alone, for they run until the process ends.
TEST_F(HostLife, ExitDuringLookupsOnOtherThreads) {
    int rc = in_child([] {
        auto run = [](void *) -> void * {
            for (;;) {
                dnsstub_hostent *e = gethostbyname_nt("10.0.0.1");
                if (e == nullptr || e->h_addr_list[0][0] != 10) ::_exit(3);
            }
        };
        for (int i = 0; i < 4; ++i) {
            pthread_t thread{};
            if (::pthread_create(&thread, nullptr, run, nullptr) != 0) return 2;
        }
        ::usleep(20 * 1000);
        std::exit(0);
        return 1;
    });
    EXPECT_EQ(rc, 0);
}

// ---- Non-local exits ----------------------------------------------------------------

sigjmp_buf alarm_jump;

// A host whose alarm handler jumps out of lookups that wait on a silent server: the next
// lookup on the same thread uses what res_init and res_addnameserver said since, and
// the abandoned lookups lose nothing but their sockets.
TEST_F(HostLife, LookupLeftByALongJumpLeavesNothingToTheNext) {
    scripted_server silent("127.0.0.2", "udp * silent\n");
    scripted_server answering("127.0.0.3", "record www.example.com 300 A 192.0.2.7\n");
    ASSERT_TRUE(silent.ok()) << silent.error();
    ASSERT_TRUE(answering.ok()) << answering.error();
    int rc = in_child([&] {
        if (!configure_resolver({silent.address()}, 5, 1)) return 1;
        struct sigaction on_alarm {};
        on_alarm.sa_handler = [](int) { ::siglongjmp(alarm_jump, 1); };
        ::sigaction(SIGALRM, &on_alarm, nullptr);
        constexpr int JUMPS = 3;
        const int before = open_descriptors();
        for (int i = 0; i < JUMPS; ++i) {
            if (sigsetjmp(alarm_jump, 1) == 0) {
                const itimerval soon{{0, 0}, {0, 50000}};
                ::setitimer(ITIMER_REAL, &soon, nullptr);
                gethostbyname_nt(NAME);
                return 2; // the silent server's wait must still be running
            }
        }
        const int lost = open_descriptors() - before;
        if (lost > JUMPS) {
            std::fprintf(stderr, "%d descriptors lost by %d jumps\n", lost, JUMPS);
            return 3;
        }
        std::uint8_t addr[4];
        if (!testing_net::parse_ipv4(answering.address(), addr) || res_init() != 0) return 4;
        res_config(1, 1);
        in_addr server;
        std::memcpy(&server, addr, 4);
        if (res_addnameserver(&server) != 0) return 4;
        const dnsstub_hostent *h = gethostbyname_nt(NAME);
        if (h == nullptr || std::memcmp(h->h_addr_list[0], "\xC0\x00\x02\x07", 4) != 0) {
            std::fprintf(stderr, "after the jumps: %s\n", h ? "another address" : "no entry");
            return 5;
        }
        const lookup_report &r = this_thread_report();
        if (r.attempt_count != 1 || std::memcmp(r.attempts[0].address, addr, 4) != 0) return 6;
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc == HUNG ? "the lookup after the jumps hung" : "");
}

// ---- Standard streams ----------------------------------------------------------------

// Standard output a full pipe nobody reads, the trace on: the thread writing the trace
// of res_init waits, a numeric lookup on another thread does not.
TEST_F(HostLife, BlockedStandardOutputHoldsOnlyTheWritingThread) {
    int rc = in_child([] {
        int p[2];
        if (::pipe2(p, O_NONBLOCK) != 0) return 1;
        static char fill[4096];
        while (::write(p[1], fill, sizeof fill) > 0) {
        }
        ::fcntl(p[1], F_SETFL, 0);
        ::dup2(p[1], 1);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        if (res_init() != 0) return 2; // before the trace is on: writes nothing
        ::setenv("RES_OPTIONS", "debug", 1);
        std::thread([] { res_init(); }).detach();
        ::usleep(50000);
        for (int i = 0; i < 10; ++i)
            if (gethostbyname_nt("10.0.0.1") == nullptr) return 3;
        // Straight out: a sanitizer's _exit would flush the blocked stream first.
        ::syscall(SYS_exit_group, 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc == HUNG ? "the numeric lookup hung" : "");
}

// A host that closed its standard streams: the library's sockets land above them.
TEST_F(HostLife, SocketsNeverTakeTheStandardStreams) {
    int rc = in_child([] {
        ::close(0);
        ::close(1);
        ::close(2);
        for (int i = 0; i < 2; ++i) {
            os_socket s = i == 0 ? os_udp_open() : os_tcp_open();
            if (s < 3) return 10 + i;
            if ((::fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC) == 0) return 20 + i;
            os_close(s);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// Standard output or error closed, the trace on, a TCP peer that resets: the trace goes
// nowhere, every query reaches the server whole, the host lives on.
TEST_F(HostLife, ClosedStandardStreamsKeepTheTraceOutOfTheConnection) {
    constexpr int LOOKUPS = 3;
    const std::vector<std::vector<int>> closed_sets = {{1}, {2}, {1, 2}};
    for (const auto &closed : closed_sets) {
        SCOPED_TRACE("closed: " + std::to_string(closed.front()) +
                     (closed.size() > 1 ? " and 2" : ""));
        scripted_server server("127.0.0.2", RECORDS + "udp * tc\ntcp * reset\n");
        ASSERT_TRUE(server.ok()) << server.error();
        int rc = in_child([&] {
            ::setenv("RES_OPTIONS", "debug", 1);
            for (int fd : closed)
                ::close(fd);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            if (!configure_resolver({server.address()}, 1, 1)) return 1;
            for (int i = 0; i < LOOKUPS; ++i)
                gethostbyname_nt(NAME);
            return 0;
        });
        EXPECT_EQ(rc, 0) << (rc < -100 ? "killed by signal " + std::to_string(-100 - rc) : "");
        server.wait_for_queries(2 * LOOKUPS, 1000);
        int tcp = 0;
        for (const auto &q : server.queries()) {
            EXPECT_EQ(q.name, NAME) << q.transport;
            tcp += q.transport == "tcp";
        }
        EXPECT_GE(tcp, LOOKUPS);
    }
}

// Standard output a pipe whose reader went away: the trace raises no SIGPIPE, and one
// the host had pending stays pending.
TEST_F(HostLife, TraceIntoABrokenPipeRaisesNoSignal) {
    for (bool host_pending : {false, true}) {
        SCOPED_TRACE(host_pending ? "a SIGPIPE already pending" : "none pending");
        int rc = in_child([host_pending] {
            int p[2];
            if (::pipe(p) != 0) return 1;
            ::close(p[0]);
            ::dup2(p[1], 1);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            if (host_pending) {
                ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
                ::raise(SIGPIPE);
            }
            ::setenv("RES_OPTIONS", "debug", 1);
            if (res_init() != 0) return 2;
            sigset_t pending;
            sigpending(&pending);
            if ((sigismember(&pending, SIGPIPE) == 1) != host_pending) return 3;
            return 0;
        });
        EXPECT_EQ(rc, 0) << (rc < -100 ? "killed by signal " + std::to_string(-100 - rc) : "");
    }
}

} // namespace
