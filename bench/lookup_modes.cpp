// The four lookups of the end-to-end benchmark. Each keeps its state in thread-local
// statics, so the measured loop allocates nothing of its own and every thread of the
// threaded benchmark has a mode of its own (its own c-ares channel, its own query).
#include "lookup_modes.h"

#include "dnsstub.h"

#include <ares.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int HEADER_SIZE = 12;
constexpr int MESSAGE_SIZE = 1024;
constexpr int WAIT_MS = 4000; // the library's default time-out: 4 s, one pass
constexpr int DNS_PORT_NUMBER = 53;
constexpr int TYPE_A = 1;
constexpr int CLASS_IN = 1;
constexpr std::uint8_t FLAG_QR = 0x80;
constexpr std::uint8_t FLAG_RD = 0x01;
constexpr int RCODE_MASK = 0x0F;
constexpr int LABEL_MAX = 63;

// Set by each mode's setup and read by its lookup, which takes no arguments. The struct is copied,
// but its server and name pointers still refer to the caller's strings, so those must outlive the
// last lookup.
thread_local lookup_target target{};
thread_local sockaddr_in server{};
thread_local in_addr server_addr{};

// Fills server and server_addr of the calling thread. Both are left as they were when the text is
// refused.
bool parse_server(const char *text) {
    // The bench's own reading, to keep the measured library out of its set-up.
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255) {
        std::fprintf(stderr, "bad server address %s\n", text);
        return false;
    }
    std::uint32_t host_order = (a << 24) | (b << 16) | (c << 8) | d;
    server_addr.s_addr = htonl(host_order);
    server.sin_family = AF_INET;
    server.sin_port = htons(DNS_PORT_NUMBER);
    server.sin_addr = server_addr;
    return true;
}

// ---- dnsstub ----------------------------------------------------------------------------

bool dnsstub_setup(const lookup_target &t) {
    target = t;
    // res_init comes before res_addnameserver because it empties the server table; the other way
    // round the server just added would be lost.
    if (!parse_server(t.server) || res_init() != 0) return false;
    return res_addnameserver(&server_addr) == 0;
}

// Succeeds on the first address of the list alone; later addresses are not looked at.
bool dnsstub_lookup() {
    dnsstub_hostent *h = gethostbyname_nt(target.name);
    return h != nullptr && h->h_addrtype == DNSSTUB_AF_INET && h->h_addr_list[0] != nullptr &&
           std::memcmp(h->h_addr_list[0], target.expect, 4) == 0;
}

// Fills the teardown slot, so that callers can call it for every mode without testing for null.
void no_teardown() {}

// ---- The floor: a query built by hand, sent and its reply read -------------------------

thread_local std::array<std::uint8_t, MESSAGE_SIZE> query{};
thread_local int query_length = 0;
// Seeded from the process id and raised before each query; after 65535 it wraps to 0.
thread_local std::uint16_t query_id = 0;
thread_local int reused_socket = -1;

// Header (id, RD, one question), the name as labels, type A, class IN.
bool build_query(const char *name) {
    // The array starts zeroed and the code writes just bytes 0, 1, 2 and 5 of the header, so the
    // other flags and the three remaining record counts stay zero.
    std::uint8_t *p = query.data();
    p[2] = FLAG_RD;
    p[5] = 1; // QDCOUNT
    int at = HEADER_SIZE;
    for (const char *label = name; *label != '\0';) {
        const char *dot = std::strchr(label, '.');
        int n = dot ? static_cast<int>(dot - label) : static_cast<int>(std::strlen(label));
        if (n == 0 || n > LABEL_MAX || at + n + 1 + 5 > MESSAGE_SIZE) return false;
        p[at++] = static_cast<std::uint8_t>(n);
        std::memcpy(p + at, label, static_cast<std::size_t>(n));
        at += n;
        // Steps over the dot only if there is one; otherwise label would pass the terminator. A
        // single trailing dot lands on the terminator and is accepted.
        label += n + (dot ? 1 : 0);
    }
    p[at++] = 0;
    p[at++] = 0;
    p[at++] = TYPE_A;
    p[at++] = 0;
    p[at++] = CLASS_IN;
    query_length = at;
    return true;
}

// Shared by the fresh and reused modes. The message is built once here, and exchange later changes
// nothing but its two id bytes.
bool raw_setup(const lookup_target &t) {
    target = t;
    query_id = static_cast<std::uint16_t>(getpid());
    return parse_server(t.server) && build_query(t.name);
}

// One exchange on fd: the reply must carry our id, QR, NOERROR and an answer.
bool exchange(int fd) {
    // A new id for each query keeps a late reply on the reused socket from passing as the answer
    // to the current one.
    ++query_id;
    query[0] = static_cast<std::uint8_t>(query_id >> 8);
    query[1] = static_cast<std::uint8_t>(query_id & 0xFF);
    if (::sendto(fd, query.data(), static_cast<size_t>(query_length), 0,
                 reinterpret_cast<const sockaddr *>(&server), sizeof server) != query_length)
        return false;
    pollfd pfd{fd, POLLIN, 0};
    // 0 is a time-out and -1 an error; both count as a failed lookup.
    if (::poll(&pfd, 1, WAIT_MS) != 1) return false;
    std::uint8_t reply[MESSAGE_SIZE];
    ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    // The length test comes first, so the header bytes are examined only when they were received.
    // Bytes 6 and 7 are the answer count, and OR-ing them is enough to tell zero from non-zero.
    return n >= HEADER_SIZE && reply[0] == query[0] && reply[1] == query[1] &&
           (reply[2] & FLAG_QR) != 0 && (reply[3] & RCODE_MASK) == 0 && (reply[6] | reply[7]) != 0;
}

// Opening and closing the socket are part of the lookup, so their cost is in the measured time.
bool fresh_lookup() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = exchange(fd);
    ::close(fd);
    return ok;
}

bool reused_setup(const lookup_target &t) {
    // The socket is opened last, so a bad address or name leaves none behind.
    if (!raw_setup(t)) return false;
    reused_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return reused_socket >= 0;
}

bool reused_lookup() { return exchange(reused_socket); }

void reused_teardown() {
    if (reused_socket >= 0) ::close(reused_socket);
    // Back to -1, so that a second call does not close a descriptor number since given to
    // something else.
    reused_socket = -1;
}

// ---- c-ares -----------------------------------------------------------------------------

thread_local ares_channel channel = nullptr;
// Cleared by cares_lookup and set by cares_callback, which runs on this same thread from inside
// the c-ares calls, so no lock is needed.
thread_local bool cares_done = false;
thread_local bool cares_ok = false;

bool cares_setup(const lookup_target &t) {
    target = t;
    if (!parse_server(t.server)) return false;
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
    // The same server, time-out and single pass as dnsstub; DNS only (no hosts file, no
    // search list); every other setting is c-ares's default.
    ares_options options{};
    // An array because options.lookups is a non-const char pointer, which cannot take a string
    // literal in C++.
    static char lookups[] = "b";
    options.servers = &server_addr;
    options.nservers = 1;
    options.lookups = lookups;
    options.timeout = WAIT_MS;
    options.tries = 1;
    options.ndots = 1;
    options.ndomains = 0;
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    // c-ares reads only the fields named in the mask. ARES_OPT_TIMEOUTMS makes the time-out
    // milliseconds rather than seconds, and ARES_OPT_DOMAINS with a count of zero means an empty
    // search list instead of the system's.
    int mask = ARES_OPT_SERVERS | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
               ARES_OPT_NDOTS | ARES_OPT_DOMAINS | ARES_OPT_FLAGS;
    int status = ares_init_options(&channel, &options, mask);
    if (status != ARES_SUCCESS) {
        std::fprintf(stderr, "ares_init_options: %s\n", ares_strerror(status));
        return false;
    }
    return true;
}

// The hostent belongs to c-ares and is gone once the callback returns, so the address is compared
// here and just the verdict kept. cares_done is set on failure too, or cares_wait would go on
// waiting.
void cares_callback(void *, int status, int, hostent *h) {
    cares_done = true;
    cares_ok = status == ARES_SUCCESS && h != nullptr && h->h_addrtype == AF_INET &&
               h->h_addr_list[0] != nullptr &&
               std::memcmp(h->h_addr_list[0], target.expect, 4) == 0;
}

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Runs the channel until the callback came or the deadline passed.
void cares_wait() {
    // One second beyond c-ares's own time-out, 5000 ms in all, so that c-ares normally reports the
    // time-out itself through the callback.
    const long deadline = now_ms() + WAIT_MS + 1000;
    while (!cares_done) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        std::array<pollfd, ARES_GETSOCK_MAXNUM> fds{};
        int count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                              (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
            // Only slots with a bit set hold a socket; they are packed to the front for poll.
            if (events != 0) fds[count++] = pollfd{socks[i], events, 0};
        }
        long left = deadline - now_ms();
        if (count == 0 || left <= 0) break;
        timeval max_wait{left / 1000, (left % 1000) * 1000};
        timeval wait{};
        ares_timeout(channel, &max_wait, &wait);
        int ms = static_cast<int>(wait.tv_sec * 1000 + wait.tv_usec / 1000);
        int ready = ::poll(fds.data(), static_cast<nfds_t>(count), ms);
        if (ready <= 0) {
            // With no socket to serve, this call lets c-ares handle its expired queries, which is
            // how a time-out reaches the callback.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            ares_socket_t r =
                (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
            ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
            if (r != ARES_SOCKET_BAD || w != ARES_SOCKET_BAD) ares_process_fd(channel, r, w);
        }
    }
    // Cancelling runs the callback with a failure status, so no query is left over to set the
    // flags during a later lookup.
    if (!cares_done) ares_cancel(channel);
}

bool cares_lookup() {
    // The flags are cleared before the query starts because c-ares may run the callback inside
    // ares_gethostbyname; clearing them afterwards would wipe out that result.
    cares_done = false;
    cares_ok = false;
    ares_gethostbyname(channel, target.name, AF_INET, cares_callback, nullptr);
    cares_wait();
    return cares_ok;
}

void cares_teardown() {
    // The channel goes before the library clean-up, as it still needs the library.
    if (channel != nullptr) ares_destroy(channel);
    channel = nullptr;
    ares_library_cleanup();
}

constexpr std::array modes{
    lookup_mode{"dnsstub", dnsstub_setup, dnsstub_lookup, no_teardown},
    lookup_mode{"fresh", raw_setup, fresh_lookup, no_teardown},
    lookup_mode{"reused", reused_setup, reused_lookup, reused_teardown},
    lookup_mode{"c-ares", cares_setup, cares_lookup, cares_teardown},
};

} // namespace

// The match is exact, case included. The result points into the static table, so it stays valid
// and is not to be freed.
const lookup_mode *find_lookup_mode(const char *name) {
    for (const lookup_mode &m : modes)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

// Written by hand: a mode added to the table must be added here too.
const char *lookup_mode_names() { return "dnsstub fresh reused c-ares"; }

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool parse_address(const char *text, std::uint8_t out[4]) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return false;
    out[0] = static_cast<std::uint8_t>(a);
    out[1] = static_cast<std::uint8_t>(b);
    out[2] = static_cast<std::uint8_t>(c);
    out[3] = static_cast<std::uint8_t>(d);
    return true;
}
