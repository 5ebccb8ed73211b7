// POSIX backend: BSD sockets, a thread-local error slot and the system log socket stand
// in for Winsock, the Win32 kernel calls and the event log, with the same results and
// Winsock codes.
#include "platform/platform.h"
#include "platform/platform_test.h"

#include "dnsstub.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace dnsstub {

namespace {

thread_local int error_slot = 0;

// Each thread's block is made at its first lookup and freed as the thread ends, so a
// thread that never calls the library keeps all of its stack. A header links every block
// into one list, so that an unloaded library frees the blocks of threads that are still
// running: deleting the key runs no destructor, and those threads will never call in
// again. The header keeps the block aligned for any object.
struct alignas(std::max_align_t) block_header {
    block_header *previous;
    block_header *next;
};

pthread_key_t block_key;
pthread_once_t block_key_once = PTHREAD_ONCE_INIT;
bool block_key_made = false;
block_header *blocks = nullptr;
// Guards the list alone, for a link or an unlink; nothing else is done under it.
pthread_mutex_t blocks_mutex = PTHREAD_MUTEX_INITIALIZER;

void link_block(block_header *h) {
    ::pthread_mutex_lock(&blocks_mutex);
    h->previous = nullptr;
    h->next = blocks;
    if (blocks) blocks->previous = h;
    blocks = h;
    ::pthread_mutex_unlock(&blocks_mutex);
}

void free_block(void *block) {
    auto *h = static_cast<block_header *>(block) - 1;
    ::pthread_mutex_lock(&blocks_mutex);
    if (h->previous) h->previous->next = h->next;
    if (h->next) h->next->previous = h->previous;
    if (blocks == h) blocks = h->next;
    ::pthread_mutex_unlock(&blocks_mutex);
    std::free(h);
}

void make_block_key() { block_key_made = ::pthread_key_create(&block_key, free_block) == 0; }

pthread_mutex_t config_mutex = PTHREAD_MUTEX_INITIALIZER;

// A child forked while another thread held a lock gets it free: the locks are taken
// around the fork, and the threads that held them were only publishing settings or
// linking a block. The blocks of the parent's other threads stay listed, and go at unload.
void fork_prepare() {
    ::pthread_mutex_lock(&config_mutex);
    ::pthread_mutex_lock(&blocks_mutex);
}
void fork_after() {
    ::pthread_mutex_unlock(&blocks_mutex);
    ::pthread_mutex_unlock(&config_mutex);
}

// A process that exits runs its exit handlers, this one among them, before the
// destructors of its libraries; dlclose runs a library's handlers after them. So the flag
// tells an exit, where other threads may still be inside a lookup, from an unload.
bool process_exiting = false;
void note_exit() { process_exiting = true; }

[[gnu::constructor]] void register_handlers() {
    ::pthread_atfork(fork_prepare, fork_after, fork_after);
    std::atexit(note_exit);
}

// A library unloaded while the process goes on gives back every block and the key;
// glibc drops the fork handlers of an unloaded object itself. An exiting process keeps
// them for the threads it has not stopped.
[[gnu::destructor]] void release_blocks() {
    if (!block_key_made || process_exiting) return;
    ::pthread_key_delete(block_key);
    ::pthread_mutex_lock(&blocks_mutex);
    while (blocks != nullptr) {
        block_header *h = blocks;
        blocks = h->next;
        std::free(h);
    }
    ::pthread_mutex_unlock(&blocks_mutex);
}

const os_event_sink *event_sink = nullptr;
int startup_failure = 0;
int open_type_failure = 0;
int random_failure = 0;

// The Winsock and Win32 numbers this backend sets beyond those of platform.h, under the
// names Windows gives them.
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int ERROR_INVALID_HANDLE = 6;
constexpr int ERROR_INSUFFICIENT_BUFFER = 122;

struct errno_code {
    int errno_value;
    int winsock_code;
};

// The one translation from errno to the Winsock numbering the library works in.
constexpr std::array errno_codes{
    errno_code{EINTR, WSAEINTR},
    errno_code{EBADF, WSAEBADF},
    errno_code{EACCES, WSAEACCES},
    errno_code{EFAULT, WSAEFAULT},
    errno_code{EINVAL, WSAEINVAL},
    errno_code{EMFILE, WSAEMFILE},
    errno_code{EWOULDBLOCK, WSAEWOULDBLOCK},
    errno_code{EINPROGRESS, WSAEINPROGRESS},
    errno_code{EALREADY, WSAEALREADY},
    errno_code{ENOTSOCK, WSAENOTSOCK},
    errno_code{EDESTADDRREQ, WSAEDESTADDRREQ},
    errno_code{EMSGSIZE, WSAEMSGSIZE},
    errno_code{EPROTOTYPE, WSAEPROTOTYPE},
    errno_code{ENOPROTOOPT, WSAENOPROTOOPT},
    errno_code{EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    errno_code{EOPNOTSUPP, WSAEOPNOTSUPP},
    errno_code{EAFNOSUPPORT, WSAEAFNOSUPPORT},
    errno_code{EADDRINUSE, WSAEADDRINUSE},
    errno_code{EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    errno_code{ENETDOWN, WSAENETDOWN},
    errno_code{ENETUNREACH, WSAENETUNREACH},
    errno_code{ENETRESET, WSAENETRESET},
    errno_code{ECONNABORTED, WSAECONNABORTED},
    errno_code{ECONNRESET, WSAECONNRESET},
    errno_code{EPIPE, WSAECONNRESET},
    errno_code{ENOBUFS, WSAENOBUFS},
    errno_code{EISCONN, WSAEISCONN},
    errno_code{ENOTCONN, WSAENOTCONN},
    errno_code{ESHUTDOWN, WSAESHUTDOWN},
    errno_code{ETIMEDOUT, WSAETIMEDOUT},
    errno_code{ECONNREFUSED, WSAECONNREFUSED},
    errno_code{EHOSTDOWN, WSAEHOSTDOWN},
    errno_code{EHOSTUNREACH, WSAEHOSTUNREACH},
};

int winsock_code(int errno_value) {
    for (const auto &row : errno_codes)
        if (row.errno_value == errno_value) return row.winsock_code;
    return errno_value;
}

int fail_errno() {
    error_slot = winsock_code(errno);
    return -1;
}

sockaddr_in to_native(const server_address &a) {
    sockaddr_in native{};
    native.sin_family = AF_INET;
    std::memcpy(&native.sin_port, a.port, 2);
    std::memcpy(&native.sin_addr, a.addr, 4);
    return native;
}

// A descriptor above the standard streams: a host that closed one of them must not find
// the trace written into a connection of the library's.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved_errno = errno;
    ::close(fd);
    errno = saved_errno;
    return moved;
}

os_socket open_socket(int type) {
    int fd = above_standard_streams(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (fd < 0) return fail_errno();
    if (type == SOCK_DGRAM) {
        // Winsock reports an ICMP port-unreachable on the next recvfrom; IP_RECVERR makes
        // Linux do the same for an unconnected socket instead of staying silent.
        int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    return fd;
}

// A wait in milliseconds as poll takes it: none below 0, the longest poll can wait above.
int poll_ms(std::int64_t ms) {
    if (ms <= 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The system log without syslog(3): openlog and closelog would replace the host's own
// name, facility and options. Each record goes to the logger's socket by itself, in the
// form syslog(3) writes with LOG_PID under LOG_USER: "<PRI>Mmm dd hh:mm:ss NAME[pid]: ".
constexpr const char *LOG_SOCKET_PATH = "/dev/log";
constexpr int LOG_FACILITY_USER = 1 << 3;
constexpr int LOG_LINE_SIZE = 1152; // a 1028-byte record, the identifier and the header
constexpr const char *MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The host's locale must not rename the months, so they are spelt here.
int log_line(char (&line)[LOG_LINE_SIZE], int level, const char *name, std::uint32_t id,
             const char *text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    int n = std::snprintf(line, sizeof line, "<%d>%s %2d %02d:%02d:%02d %s[%d]: [0x%08X] %s",
                          LOG_FACILITY_USER | level, MONTHS[local.tm_mon % 12], local.tm_mday,
                          local.tm_hour, local.tm_min, local.tm_sec, name,
                          static_cast<int>(::getpid()), static_cast<unsigned>(id), text);
    return n < 0 ? 0 : (n < LOG_LINE_SIZE ? n : LOG_LINE_SIZE - 1);
}

// One record on a socket of its own. Like syslog(3), a logger that is not there, or one
// on a stream socket (the record then ends with its NUL), loses nothing but the record.
// Nothing waits: a logger that takes no record at once, a full queue or a full backlog,
// loses this one, as a full log would.
void log_send(const char *line, int length) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, LOG_SOCKET_PATH, std::strlen(LOG_SOCKET_PATH) + 1);
    const auto *address = reinterpret_cast<const sockaddr *>(&to);
    int fd =
        above_standard_streams(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0) return;
    ssize_t sent = ::sendto(fd, line, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                            address, sizeof to);
    if (sent < 0 && errno == EPROTOTYPE) {
        ::close(fd);
        fd = above_standard_streams(
            ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd < 0) return;
        // A connect still in progress is one the logger has not accepted: the record goes.
        if (::connect(fd, address, sizeof to) == 0)
            ::send(fd, line, static_cast<size_t>(length) + 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(fd);
}

// The handle is the source's name itself: reports on several threads share nothing.
os_event_source log_register(const char *name) { return const_cast<char *>(name); }

bool log_report(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                const char **strings) {
    const int saved_errno = errno;
    const char *name = static_cast<const char *>(source);
    int level = type == OS_EVENT_ERROR     ? LOG_ERR
                : type == OS_EVENT_WARNING ? LOG_WARNING
                                           : LOG_INFO;
    for (int i = 0; i < count; ++i) {
        char line[LOG_LINE_SIZE];
        int n = log_line(line, level, name, id, strings[i]);
        log_send(line, n);
    }
    errno = saved_errno;
    return true;
}

void log_deregister(os_event_source) {}

constexpr os_event_sink system_log_sink{log_register, log_report, log_deregister};

const os_event_sink &current_sink() { return event_sink ? *event_sink : system_log_sink; }

// Refills the buffer of f, an interrupted read tried again: false at the end of the
// file or on a read error (the buffer then empty).
bool refill(os_text_file &f) {
    ssize_t n;
    do
        n = ::read(static_cast<int>(f.handle), f.buf, sizeof f.buf);
    while (n < 0 && errno == EINTR);
    f.pos = 0;
    f.len = n > 0 ? static_cast<int>(n) : 0;
    f.taken += f.len;
    return n > 0;
}

} // namespace

// ---- Error slot and its exported names ----------------------------------------------

int os_get_error() { return error_slot; }
void os_set_error_wsa(int code) { error_slot = code; }
void os_set_error(int code) { error_slot = code; }

const char *os_error_text(int code) {
    for (const auto &row : errno_codes)
        if (row.winsock_code == code) return std::strerror(row.errno_value);
    return std::strerror(code);
}

extern "C" {
DNSSTUB_API int WSAGetLastError(void) { return error_slot; }
DNSSTUB_API void WSASetLastError(int code) { error_slot = code; }
DNSSTUB_API uint32_t GetLastError(void) { return static_cast<uint32_t>(error_slot); }
DNSSTUB_API void SetLastError(uint32_t code) { error_slot = static_cast<int>(code); }
}

// ---- Start-up ------------------------------------------------------------------------------

int os_net_startup() {
    if (startup_failure != 0) {
        error_slot = startup_failure;
        return startup_failure;
    }
    return 0;
}

bool os_net_stopped() { return false; }

void os_test_fail_net_startup(int code) { startup_failure = code; }
void os_test_fail_stream_open_type(int code) { open_type_failure = code; }

// ---- Sockets ---------------------------------------------------------------------------------

os_socket os_udp_open() { return open_socket(SOCK_DGRAM); }
os_socket os_tcp_open() { return open_socket(SOCK_STREAM); }

int os_close(os_socket s) { return ::close(static_cast<int>(s)) == 0 ? 0 : fail_errno(); }

int os_connect(os_socket s, const server_address &to, std::int64_t ms) {
    const int fd = static_cast<int>(s);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
    sockaddr_in native = to_native(to);
    int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&native), sizeof native);
    int code = rc == 0 ? 0 : errno;
    // An interrupted connect goes on in the background, as one in progress does.
    if (code == EINPROGRESS || code == EINTR) {
        const std::int64_t until = os_monotonic_ms() + ms;
        pollfd pfd{fd, POLLOUT, 0};
        do
            rc = ::poll(&pfd, 1, poll_ms(until - os_monotonic_ms()));
        while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            code = errno;
        } else if (rc == 0) {
            code = ETIMEDOUT;
        } else {
            socklen_t size = sizeof code;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    if (code == 0) return 0;
    errno = code;
    return fail_errno();
}

int os_sendto(os_socket s, const void *data, int length, const server_address &to) {
    sockaddr_in native = to_native(to);
    ssize_t n = ::sendto(static_cast<int>(s), data, static_cast<size_t>(length), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr *>(&native), sizeof native);
    return n < 0 ? fail_errno() : static_cast<int>(n);
}

int os_wait_readable(os_socket s, std::int64_t ms) {
    pollfd pfd{static_cast<int>(s), POLLIN, 0};
    int rc = ::poll(&pfd, 1, poll_ms(ms));
    if (rc < 0) return fail_errno();
    return rc > 0 ? 1 : 0;
}

int os_recvfrom(os_socket s, void *buffer, int size, server_address &from) {
    sockaddr_in native{};
    socklen_t native_length = sizeof native;
    ssize_t n =
        ::recvfrom(static_cast<int>(s), buffer, static_cast<size_t>(size), MSG_TRUNC | MSG_DONTWAIT,
                   reinterpret_cast<sockaddr *>(&native), &native_length);
    if (n < 0) {
        // An ICMP error on an unconnected socket: Winsock calls it a reset.
        if (errno == ECONNREFUSED) errno = ECONNRESET;
        return fail_errno();
    }
    // The sender is known even for a datagram too large for the buffer, as with Winsock.
    from = server_address{};
    from.family = OS_AF_INET;
    std::memcpy(from.port, &native.sin_port, 2);
    std::memcpy(from.addr, &native.sin_addr, 4);
    if (n > size) {
        error_slot = WSAEMSGSIZE;
        return -1;
    }
    return static_cast<int>(n);
}

int os_set_stream_open_type() {
    if (open_type_failure == 0) return 0;
    error_slot = open_type_failure;
    return -1;
}

// The error queue of IP_RECVERR: the message's name is the quoted datagram's
// destination, its data the quoted payload, and the control message says where the
// error came from. Reading it also clears the error the next receive would report.
int os_take_datagram_error(os_socket s, os_datagram_error &e) {
    std::uint8_t quoted[2];
    sockaddr_in destination{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
    iovec iov{quoted, sizeof quoted};
    msghdr msg{};
    msg.msg_name = &destination;
    msg.msg_namelen = sizeof destination;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(static_cast<int>(s), &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    e = os_datagram_error{};
    e.shown = true;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        e.from_icmp = ee.ee_origin == SO_EE_ORIGIN_ICMP;
        e.code =
            winsock_code(ee.ee_errno == ECONNREFUSED ? ECONNRESET : static_cast<int>(ee.ee_errno));
    }
    if (msg.msg_namelen >= sizeof destination && destination.sin_family == AF_INET) {
        e.destination.family = OS_AF_INET;
        std::memcpy(e.destination.port, &destination.sin_port, 2);
        std::memcpy(e.destination.addr, &destination.sin_addr, 4);
    }
    e.payload_length = static_cast<int>(n);
    std::memcpy(e.payload, quoted, sizeof quoted);
    return 1;
}

std::int64_t os_monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int os_stream_read(os_socket s, void *buffer, int size) {
    ssize_t n;
    do
        n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(size), 0);
    while (n < 0 && errno == EINTR);
    return n < 0 ? fail_errno() : static_cast<int>(n);
}

int os_stream_writev(os_socket s, const os_piece *pieces, int count, std::int64_t ms) {
    std::array<iovec, 8> iov{};
    if (count < 0 || count > static_cast<int>(iov.size())) {
        error_slot = WSAEINVAL;
        return -1;
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        iov[i].iov_base = const_cast<void *>(pieces[i].base);
        iov[i].iov_len = static_cast<size_t>(pieces[i].length);
        total += iov[i].iov_len;
    }
    // sendmsg rather than writev: a reset peer must not raise SIGPIPE in the host. Each
    // send takes what fits; a peer that takes nothing is waited for until `ms` ends.
    const std::int64_t until = os_monotonic_ms() + ms;
    size_t written = 0;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = static_cast<size_t>(count);
    while (written < total) {
        ssize_t n = ::sendmsg(static_cast<int>(s), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno();
            pollfd pfd{static_cast<int>(s), POLLOUT, 0};
            int rc = ::poll(&pfd, 1, poll_ms(until - os_monotonic_ms()));
            if (rc < 0 && errno != EINTR) return fail_errno();
            if (rc == 0) {
                error_slot = WSAETIMEDOUT;
                return -1;
            }
            continue;
        }
        written += static_cast<size_t>(n);
        // Step over what went out, for the rare partial write.
        while (n > 0 && msg.msg_iovlen > 0) {
            size_t take = static_cast<size_t>(n) < msg.msg_iov->iov_len ? static_cast<size_t>(n)
                                                                        : msg.msg_iov->iov_len;
            msg.msg_iov->iov_base = static_cast<char *>(msg.msg_iov->iov_base) + take;
            msg.msg_iov->iov_len -= take;
            n -= static_cast<ssize_t>(take);
            if (msg.msg_iov->iov_len == 0) {
                ++msg.msg_iov;
                --msg.msg_iovlen;
            }
        }
    }
    return static_cast<int>(written);
}

const char *os_ntoa(const std::uint8_t addr[4]) {
    thread_local char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", addr[0], addr[1], addr[2], addr[3]);
    return text;
}

// ---- Random numbers --------------------------------------------------------------------------

namespace {

// Reads until `size` bytes came or a read fails for another reason than a signal.
template <class Read>
bool fill_all(std::uint8_t *dst, int size, Read read) {
    for (int have = 0; have < size;) {
        ssize_t n = read(dst + have, static_cast<size_t>(size - have));
        if (n > 0)
            have += static_cast<int>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// The kernel's random device, for a kernel without getrandom.
bool fill_from_device(std::uint8_t *dst, int size) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = fill_all(dst, size, [fd](void *p, size_t n) { return ::read(fd, p, n); });
    ::close(fd);
    return ok;
}

} // namespace

bool os_random_bytes(void *dst, int size) {
    if (random_failure != 0) {
        error_slot = random_failure;
        return false;
    }
    auto *bytes = static_cast<std::uint8_t *>(dst);
    if (fill_all(bytes, size, [](void *p, size_t n) { return ::getrandom(p, n, 0); }) ||
        fill_from_device(bytes, size))
        return true;
    fail_errno();
    return false;
}

void os_test_fail_random(int code) { random_failure = code; }

// ---- Copies of the process -------------------------------------------------------------------

namespace {

// The number lives in a page that the kernel clears in every child that does not share
// the parent's memory (MADV_WIPEONFORK), whichever call made it; the child's fork handler
// clears it too. Where the kernel cannot clear the page the process id tells a copy, at
// the price of a system call each time.
struct process_mark {
    std::atomic<std::uint32_t> generation;
    std::atomic<pid_t> pid;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

constexpr std::size_t MARK_PAGE_MAX = 65536;
process_mark plain_mark{};
process_mark *mark = &plain_mark;
bool mark_wiped_by_kernel = false;
// Room for one whole page of the largest size the mark uses, in zero-filled memory of
// the library's own, which goes with the library when it is unloaded.
alignas(64) unsigned char mark_room[2 * MARK_PAGE_MAX];

// Copied into a child, which counts on from its parent's figure: a number the child
// makes is above every number its inherited records carry.
std::atomic<std::uint32_t> generations_made{0};

void forget_generation() { mark->generation.store(0, std::memory_order_relaxed); }

[[gnu::constructor]] void make_process_mark() {
#ifdef MADV_WIPEONFORK
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0 && static_cast<std::size_t>(page) <= MARK_PAGE_MAX) {
        const auto size = static_cast<std::uintptr_t>(page);
        const auto at = (reinterpret_cast<std::uintptr_t>(mark_room) + size - 1) & ~(size - 1);
        if (::madvise(reinterpret_cast<void *>(at), size, MADV_WIPEONFORK) == 0) {
            mark = ::new (reinterpret_cast<void *>(at)) process_mark{};
            mark_wiped_by_kernel = true;
        }
    }
#endif
    ::pthread_atfork(nullptr, nullptr, forget_generation);
}

std::uint32_t renew_generation(std::uint32_t seen) {
    std::uint32_t fresh;
    do
        fresh = generations_made.fetch_add(1, std::memory_order_relaxed) + 1;
    while (fresh == 0);
    if (!mark_wiped_by_kernel) mark->pid.store(::getpid(), std::memory_order_relaxed);
    // Another thread may have renewed it first: its number holds.
    mark->generation.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel);
    return mark->generation.load(std::memory_order_acquire);
}

} // namespace

std::uint32_t os_process_generation() {
    const std::uint32_t g = mark->generation.load(std::memory_order_acquire);
    if (g != 0 && (mark_wiped_by_kernel || mark->pid.load(std::memory_order_relaxed) == ::getpid()))
        return g;
    return renew_generation(g);
}

// ---- Per-thread storage and the configuration lock ----------------------------------------

void *os_thread_block() {
    ::pthread_once(&block_key_once, make_block_key);
    if (!block_key_made) return nullptr;
    if (void *block = ::pthread_getspecific(block_key)) return block;
    const int saved_errno = errno;
    auto *h =
        static_cast<block_header *>(std::calloc(1, sizeof(block_header) + OS_THREAD_BLOCK_SIZE));
    void *fresh = h ? h + 1 : nullptr;
    if (fresh != nullptr && ::pthread_setspecific(block_key, fresh) != 0) {
        std::free(h);
        fresh = nullptr;
    }
    if (fresh != nullptr) link_block(h);
    errno = saved_errno;
    return fresh;
}
void os_thread_block_release() {}
void os_thread_blocks_release_all() {}

os_cancel_hold::os_cancel_hold() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &saved_); }
os_cancel_hold::~os_cancel_hold() { ::pthread_setcancelstate(saved_, nullptr); }

os_sigpipe_hold::os_sigpipe_hold() {
    sigset_t pipe_only, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    was_blocked_ = sigismember(&old, SIGPIPE) == 1;
}

os_sigpipe_hold::~os_sigpipe_hold() {
    const int saved_errno = errno;
    sigset_t pipe_only, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // A SIGPIPE our write raised is taken here; one the host had pending stays.
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    if (!was_blocked_) ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    errno = saved_errno;
}

void os_config_lock() { ::pthread_mutex_lock(&config_mutex); }
bool os_config_trylock() { return ::pthread_mutex_trylock(&config_mutex) == 0; }
void os_config_unlock() { ::pthread_mutex_unlock(&config_mutex); }

// ---- Process ---------------------------------------------------------------------------------

const char *os_getenv(const char *name, char *, int) { return std::getenv(name); }

int os_getenv_size(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? static_cast<int>(std::strlen(value) + 1) : 0;
}

bool os_elevated() { return ::getauxval(AT_SECURE) != 0; }

bool os_expand_hosts_path(char *dst, int size) {
    // %windir%\SYSTEM32\DRIVERS\ETC\HOSTS with backslashes read as slashes; a host
    // without windir keeps its hosts file where POSIX has it.
    const char *windir = os_elevated() ? nullptr : std::getenv("windir");
    int n = windir ? std::snprintf(dst, static_cast<size_t>(size), "%s/SYSTEM32/DRIVERS/ETC/HOSTS",
                                   windir)
                   : std::snprintf(dst, static_cast<size_t>(size), "/etc/hosts");
    if (n < 0 || n >= size) {
        error_slot = ERROR_INSUFFICIENT_BUFFER;
        if (size > 0) dst[0] = '\0';
        return false;
    }
    for (char *p = dst; *p; ++p)
        if (*p == '\\') *p = '/';
    if (dst[0] != '/') dst[0] = '\0';
    return true;
}

// ---- Text files ----------------------------------------------------------------------------

bool os_text_open(os_text_file &f, const char *path) {
    f.handle = -1;
    f.pos = f.len = 0;
    f.taken = 0;
    // Non-blocking, so that a FIFO cannot hold the open until a writer comes, and kept
    // so, so that no read waits. Anything but a regular file is refused as missing: a
    // FIFO or a device may block a read or never end one (/dev/zero), and a directory
    // reads as an error. The kernel's pseudo-files of /proc and /sys call themselves
    // regular, yet some wait for data (/proc/kmsg): they are refused as well.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fail_errno();
        return false;
    }
    constexpr long PROC_FILE_SYSTEM = 0x9fa0;
    constexpr long SYS_FILE_SYSTEM = 0x62656572;
    struct stat st;
    struct statfs fs;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatfs(fd, &fs) != 0 ||
        fs.f_type == PROC_FILE_SYSTEM || fs.f_type == SYS_FILE_SYSTEM) {
        ::close(fd);
        error_slot = winsock_code(ENOENT);
        return false;
    }
    f.handle = fd;
    return true;
}

char *os_text_gets(os_text_file &f, char *dst, int size) {
    if (f.handle < 0 || size <= 0) return nullptr;
    int out = 0;
    while (out < size - 1) {
        if (f.pos == f.len && !refill(f)) break;
        char c = f.buf[f.pos++];
        // Text mode: CR LF reads as LF. A CR at the end of the buffer waits for the next
        // read to tell whether a LF follows.
        if (c == '\r') {
            if (f.pos == f.len) refill(f);
            if (f.pos < f.len && f.buf[f.pos] == '\n') continue;
        }
        dst[out++] = c;
        if (c == '\n') break;
    }
    if (out == 0) return nullptr;
    dst[out] = '\0';
    return dst;
}

void os_text_close(os_text_file &f) {
    if (f.handle >= 0) ::close(static_cast<int>(f.handle));
    f.handle = -1;
    f.pos = f.len = 0;
}

bool os_text_is_open(const os_text_file &f) { return f.handle >= 0; }

std::int64_t os_text_position(const os_text_file &f) { return f.taken - (f.len - f.pos); }

// ---- Event log -------------------------------------------------------------------------------

os_event_source os_event_register(const char *name) { return current_sink().register_source(name); }

bool os_event_report(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                     const char **strings) {
    if (source == nullptr) {
        error_slot = ERROR_INVALID_HANDLE; // as ReportEventA gives for a missing source
        return false;
    }
    return current_sink().report(source, type, id, count, strings);
}

void os_event_deregister(os_event_source source) { current_sink().deregister(source); }

void os_test_set_event_sink(const os_event_sink *sink) { event_sink = sink; }

} // namespace dnsstub
