// The POSIX event-log sink against a listener bound on /dev/log, in a private mount
// namespace (tests/support/devns-run.sh): what a report looks like to the system
// logger, that the host's own syslog(3) lines keep their name and facility, and the
// record of a lookup on a system without random bytes (that /dev has no urandom).
#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dnsstub;
using testing_support::open_descriptors;

namespace {
// While set, getrandom is refused as a seccomp filter or an old kernel refuses it.
std::atomic<bool> refuse_getrandom{false};
} // namespace

// Takes the library's calls in this program.
extern "C" ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
    if (refuse_getrandom.load()) {
        errno = ENOSYS;
        return -1;
    }
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace {

constexpr int WAIT_MS = 2000;
constexpr int QUIET_MS = 200;
constexpr const char *LOG_PATH = "/dev/log";

// Only a /dev of the test's own may have its log socket replaced.
bool private_dev() { return std::getenv("DNSSTUB_PRIVATE_DEV") != nullptr; }

// A datagram socket bound where the system logger listens.
class log_listener {
  public:
    log_listener() {
        if (!private_dev()) return;
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::snprintf(at.sun_path, sizeof at.sun_path, "%s", LOG_PATH);
        ::unlink(LOG_PATH);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    ~log_listener() {
        if (fd_ >= 0) ::close(fd_);
        if (bound_) ::unlink(LOG_PATH);
    }
    log_listener(const log_listener &) = delete;
    log_listener &operator=(const log_listener &) = delete;

    bool bound() const { return bound_; }
    // The next record, or "" when none arrives within timeout_ms.
    std::string next(int timeout_ms = WAIT_MS) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return "";
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// "<PRI>Mmm dd hh:mm:ss NAME[PID]: TEXT", the form syslog(3) sends; PRI and the rest
// become "PRI NAME[PID]: TEXT", or "unreadable: ..." for anything else.
std::string reading(const std::string &record) {
    static const std::regex form(
        R"(<([0-9]+)>[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ([^ \[]+)\[([0-9]+)\]: (.*))");
    std::smatch m;
    if (!std::regex_match(record, m, form)) return "unreadable: " + record;
    return m[1].str() + " " + m[2].str() + "[" + m[3].str() + "]: " + m[4].str();
}

std::string pid_text() { return std::to_string(::getpid()); }

class SystemLog : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        ASSERT_TRUE(listener.bound()) << "run under tests/support/devns-run.sh";
    }
    void TearDown() override { testing_support::reset_library_state(); }
    log_listener listener;
};

TEST_F(SystemLog, HostKeepsItsNameAndFacilityAroundAReport) {
    ::openlog("hostapp", LOG_PID, LOG_LOCAL3);
    ::syslog(LOG_NOTICE, "before the report");
    const int descriptors = open_descriptors();
    log_message(3, "the report %d", 1);
    EXPECT_EQ(open_descriptors(), descriptors) << "the report's socket stays open";
    ::syslog(LOG_NOTICE, "after the report");
    ::closelog();
    // LOG_LOCAL3 | LOG_NOTICE is 157; LOG_USER | LOG_ERR is 11.
    EXPECT_EQ(reading(listener.next()), "157 hostapp[" + pid_text() + "]: before the report");
    EXPECT_EQ(reading(listener.next()), "11 DNS[" + pid_text() + "]: [0xC0000001] the report 1");
    EXPECT_EQ(reading(listener.next()), "157 hostapp[" + pid_text() + "]: after the report");
    EXPECT_EQ(listener.next(QUIET_MS), "");
}

// The event type chooses the level (under LOG_USER, 8); the identifier leads the text.
TEST_F(SystemLog, PriorityChoosesLevelAndIdentifier) {
    struct row {
        int priority;
        const char *expected;
    };
    const row rows[] = {
        {0, "11 DNS[%]: [0xC0000001] p"}, {3, "11 DNS[%]: [0xC0000001] p"},
        {4, "12 DNS[%]: [0x80000002] p"}, {5, "14 DNS[%]: [0x40000003] p"},
        {7, "14 DNS[%]: [0x40000003] p"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.priority);
        log_message(r.priority, "p");
        std::string expected = r.expected;
        expected.replace(expected.find('%'), 1, pid_text());
        EXPECT_EQ(reading(listener.next()), expected);
    }
    log_message(8, "none");
    EXPECT_EQ(listener.next(QUIET_MS), "");
}

// No getrandom and no /dev/urandom: the lookup fails as one to try again, with an error
// record, before anything is sent.
TEST_F(SystemLog, LookupWithoutARandomSourceLogsAnError) {
    ASSERT_NE(::access("/dev/urandom", F_OK), 0);
    test_lookup_context().random = random_pool{};
    refuse_getrandom = true;
    const dnsstub_hostent *entry = gethostbyname_nt("www.example");
    const int code = WSAGetLastError();
    refuse_getrandom = false;
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(code, WSATRY_AGAIN);
    const std::regex record(
        R"(11 DNS\[[0-9]+\]: \[0xC0000001\] res_query: no random source for the query: error code = [0-9]+)");
    const std::string got = reading(listener.next());
    EXPECT_TRUE(std::regex_match(got, record)) << got;
}

// Reports from several threads at once, each under a source of its own: every record
// carries the name its own thread registered.
TEST_F(SystemLog, ThreadsReportUnderTheirOwnSources) {
    constexpr int REPORTS = 100;
    const char *const names[] = {"first", "second", "third"};
    std::vector<std::thread> threads;
    for (const char *name : names)
        threads.emplace_back([name] {
            const std::string text = std::string("from ") + name;
            const char *strings[1] = {text.c_str()};
            // Paced, so that the reader keeps up and each thread's records arrive.
            for (int i = 0; i < REPORTS; ++i) {
                os_event_source source = os_event_register(name);
                os_event_report(source, OS_EVENT_INFORMATION, 3, 1, strings);
                os_event_deregister(source);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    // The logger's queue is short and no report waits for it: what finds it full is lost,
    // but every record that arrives is whole and under its own thread's name.
    std::vector<std::string> records;
    for (std::size_t i = 0; i < REPORTS * std::size(names); ++i) {
        std::string record = listener.next(QUIET_MS);
        if (record.empty()) break;
        records.push_back(record);
    }
    for (std::thread &t : threads)
        t.join();
    for (std::string &r : records)
        r = reading(r);
    const std::regex own(R"(14 ([a-z]+)\[[0-9]+\]: \[0x00000003\] from \1)");
    std::set<std::string> senders;
    for (const std::string &r : records) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r, m, own)) << r;
        senders.insert(m[1].str());
    }
    EXPECT_EQ(senders.size(), std::size(names));
}

// A logger on a stream socket gets the record ended by its NUL.
TEST(SystemLogStream, RecordOnAStreamSocketEndsWithItsNul) {
    ASSERT_TRUE(private_dev()) << "run under tests/support/devns-run.sh";
    testing_support::reset_library_state();
    ::unlink(LOG_PATH);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", LOG_PATH);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // The connection is queued by the listen backlog, so the report does not wait.
    log_message(5, "on a stream");
    std::string got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, WAIT_MS) == 1) {
        int c = ::accept(fd, nullptr, nullptr);
        char buffer[2048];
        pollfd q{c, POLLIN, 0};
        while (c >= 0 && ::poll(&q, 1, WAIT_MS) == 1) {
            ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        if (c >= 0) ::close(c);
    }
    ::close(fd);
    ::unlink(LOG_PATH);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\0');
    got.pop_back();
    EXPECT_EQ(reading(got), "14 DNS[" + pid_text() + "]: [0x40000003] on a stream");
}

// With no logger listening the record is lost quietly: nothing on standard output (where
// a failed report is announced), the last-error slot as it was.
TEST(SystemLogAbsent, ReportWithoutALoggerIsQuiet) {
    ASSERT_TRUE(private_dev()) << "run under tests/support/devns-run.sh";
    testing_support::reset_library_state();
    ::unlink(LOG_PATH);
    os_set_error(4321);
    std::string out;
    {
        testing_support::stream_capture capture(1);
        log_message(3, "nobody listens");
        out = capture.text();
    }
    EXPECT_EQ(out, "");
    EXPECT_EQ(os_get_error(), 4321);
}

} // namespace
