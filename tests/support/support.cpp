#include "support/support.h"

#include "frame/frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace testing_support {

namespace {

FILE *stream_of(int fd) { return fd == 2 ? stderr : stdout; }

event_recorder *active = nullptr;
bool failing = false;
int failing_code = 0;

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
    for (int i = 0; i < count; ++i)
        active->events.push_back({type, id, strings[i]});
    return true;
}

void record_deregister(os_event_source) { ++active->deregistrations; }

constexpr os_event_sink recording_sink{record_register, record_report, record_deregister};

} // namespace

stream_capture::stream_capture(int fd) : fd_(fd) {
    std::fflush(stream_of(fd_));
    char path[] = "/tmp/dnsstub-capture-XXXXXX";
    file_ = ::mkstemp(path);
    ::unlink(path);
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
}

stream_capture::~stream_capture() {
    std::fflush(stream_of(fd_));
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
}

std::string stream_capture::text() {
    std::fflush(stream_of(fd_));
    std::string out;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = ::pread(file_, buf, sizeof buf, at)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

event_recorder::event_recorder(bool fail_register, int register_code) {
    active = this;
    failing = fail_register;
    failing_code = register_code;
    os_test_set_event_sink(&recording_sink);
}

event_recorder::~event_recorder() {
    os_test_set_event_sink(nullptr);
    active = nullptr;
}

void reset_library_state() {
    std::memset(&resolver_state, 0, sizeof resolver_state);
    last_answer_authoritative = 1;
    ::unsetenv("RES_OPTIONS");
    ::unsetenv("HOSTALIASES");
    os_test_fail_net_startup(0);
    os_set_error(0);
}

std::string temp_file(const std::string &contents) {
    char path[] = "/tmp/dnsstub-test-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        std::abort();
    ::close(fd);
    static std::vector<std::string> made;
    struct remover {
        ~remover() {
            for (auto &p : made)
                ::unlink(p.c_str());
        }
    };
    static remover r;
    made.push_back(path);
    return path;
}

} // namespace testing_support
