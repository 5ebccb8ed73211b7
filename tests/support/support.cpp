/*
 * Gives tests control over process-wide state: standard streams, the event sink, resolver
 * settings, the environment and temporary files. Stream capture points a descriptor at a temporary
 * file and reads that file back, while event recording installs a sink whose callbacks reach the
 * current recorder through file-level variables. Both are undone by their destructors, so their
 * effect lasts as long as the object. On POSIX it also counts open descriptors and runs a call in
 * a child process under a deadline.
 */
#include "support/support.h"

#include "lookup/thread_record.h"

#include "frame/frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#endif

using namespace dnsstub;

namespace testing_support {

namespace {

FILE *stream_of(int fd) { return fd == 2 ? stderr : stdout; }

#ifdef _WIN32
// A fresh file in the temporary folder, binary, removed at its last close when
// `temporary` is set; its descriptor, or -1.
int make_temp(std::string &path, bool temporary) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    DWORD n = GetTempPathA(sizeof folder, folder);
    // Given 0 as its number, GetTempFileNameA creates the file itself, so the _open below needs no
    // _O_CREAT.
    if (n == 0 || n >= sizeof folder || GetTempFileNameA(folder, "dns", 0, name) == 0) return -1;
    path = name;
    int flags = _O_RDWR | _O_BINARY | _O_TRUNC | (temporary ? _O_TEMPORARY : 0);
    return ::_open(name, flags, _S_IREAD | _S_IWRITE);
}

// Everything in the file so far, leaving its position (shared with the redirected
// stream) where it was.
std::string read_whole(int fd) {
    std::string out;
    long end = ::_lseek(fd, 0, SEEK_CUR);
    ::_lseek(fd, 0, SEEK_SET);
    char buf[4096];
    int n;
    while ((n = ::_read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::_lseek(fd, end, SEEK_SET);
    return out;
}
#else
int make_temp(std::string &path, bool temporary) {
    char name[] = "/tmp/dnsstub-test-XXXXXX";
    int fd = ::mkstemp(name);
    // An unlinked file lives on through its descriptor and goes at the last close; `path` then
    // names nothing.
    if (fd >= 0 && temporary) ::unlink(name);
    path = name;
    return fd;
}

// pread takes its own offset, so the position shared with the redirected stream stays put and
// later output goes on after the earlier text.
std::string read_whole(int fd) {
    std::string out;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}
#endif

// The sink's callbacks use this without a null test, so the sink may be installed only while a
// recorder is set. There is one slot: recorders must not overlap.
event_recorder *active = nullptr;
bool failing = false;
int failing_code = 0;

// A refused registration is counted too. The null it returns makes record_report answer false.
os_event_source record_register(const char *) {
    ++active->registrations;
    if (failing) {
        os_set_error(failing_code);
        return nullptr;
    }
    return active;
}

bool record_report(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                   const char **strings) {
    if (source == nullptr) return false;
    // One event per string: a report with two strings becomes two events of the same type and id,
    // and one with none leaves no event.
    for (int i = 0; i < count; ++i)
        active->events.push_back({type, id, strings[i]});
    return true;
}

void record_deregister(os_event_source) { ++active->deregistrations; }

constexpr os_event_sink recording_sink{record_register, record_report, record_deregister};

} // namespace

stream_capture::stream_capture(int fd) : fd_(fd) {
    // Text buffered before the capture must go to the old destination, so it is flushed before the
    // descriptor changes.
    std::fflush(stream_of(fd_));
    std::string path;
    file_ = make_temp(path, true);
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
}

stream_capture::~stream_capture() {
    // Flushed while the descriptor still leads to the file; otherwise captured text would come out
    // on the restored stream.
    std::fflush(stream_of(fd_));
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
}

std::string stream_capture::text() {
    std::fflush(stream_of(fd_));
    return read_whole(file_);
}

event_recorder::event_recorder(bool fail_register, int register_code) {
    active = this;
    failing = fail_register;
    failing_code = register_code;
    os_test_set_event_sink(&recording_sink);
}

event_recorder::~event_recorder() {
    // The sink goes first, so no callback can find `active` null.
    os_test_set_event_sink(nullptr);
    active = nullptr;
}

void reset_library_state() {
    test_change_settings([](resolver_record &rs) { rs = resolver_record{}; });
    last_answer_authoritative = 1;
    ::unsetenv("RES_OPTIONS");
    ::unsetenv("HOSTALIASES");
    os_test_fail_net_startup(0);
    os_test_fail_random(0);
    // The inner calls used alone record into the thread's report: each test starts afresh.
    report_start(this_thread().lookup.report, 0);
    // Comes last, so an error code left by a step above does not reach the test.
    os_set_error(0);
}

std::string temp_file(const std::string &contents) {
    std::string path;
    int fd = make_temp(path, false);
    if (fd < 0) std::abort();
    if (::write(fd, contents.data(), static_cast<unsigned>(contents.size())) !=
        static_cast<int>(contents.size()))
        std::abort();
    ::close(fd);
    static std::vector<std::string> made;
    struct remover {
        ~remover() {
            for (auto &p : made)
                ::unlink(p.c_str());
        }
    };
    // Constructed after `made`, so destroyed before it at exit: the list is still whole when the
    // files are unlinked.
    static remover r;
    made.push_back(path);
    return path;
}

} // namespace testing_support

#ifdef _WIN32
int setenv(const char *name, const char *value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

// On Windows, setting an empty value removes the variable.
int unsetenv(const char *name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }
#endif

#ifndef _WIN32
namespace testing_support {

// With descriptors 0, 1 and 2 open, the listing holds four numbers, the directory's own included,
// and the result is 3.
int open_descriptors() {
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1; // the directory's own descriptor
}

// The call runs in a forked child and its string comes back through a pipe, so a hang or crash
// there costs the parent only an empty optional. Whatever the call changes in memory stays in the
// child.
std::optional<std::string> run_bounded(int seconds, const std::function<std::string()> &call) {
    int channel[2];
    if (::pipe(channel) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        ::close(channel[0]);
        const std::string result = call();
        const auto size = static_cast<ssize_t>(result.size());
        const bool sent = ::write(channel[1], result.data(), result.size()) == size;
        ::_exit(sent ? 0 : 1); // no exit handlers: they belong to the parent
    }
    ::close(channel[1]);
    // The child's answer ends when it closes its end; the deadline bounds the whole wait.
    std::string result;
    bool returned = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{channel[0], POLLIN, 0};
        // The test for time left comes first because poll takes a negative timeout as no limit.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
        char buf[256];
        const ssize_t n = ::read(channel[0], buf, sizeof buf);
        if (n <= 0) {
            returned = n == 0;
            break;
        }
        result.append(buf, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    if (!returned) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // End of file alone proves nothing, since a crashed child closes its end too; only exit status
    // 0 says the whole string was written.
    if (!returned || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
}
} // namespace testing_support
#endif
