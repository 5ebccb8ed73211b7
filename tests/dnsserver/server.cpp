// dnsstub_test_server: answers UDP and TCP queries on one loopback address from a
// scenario file, misbehaving as its rules say, and records every query it receives.
#include "dnsserver.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace dnsserver;
using steady = std::chrono::steady_clock;

constexpr int EXIT_USAGE = 2;
// Kept apart from the usage code so that a caller can tell an address it cannot use from a bad
// command line or scenario.
constexpr int EXIT_BIND = 3;
constexpr int DEFAULT_DEADLINE_S = 30;
constexpr int MAX_DEADLINE_S = 3600;
constexpr int SPOOF_OFFSET = 100;
constexpr int MAX_LAST_OCTET = 254;
// Less than the 12 bytes of a DNS header, so the client cannot even read a whole header.
constexpr std::size_t SHORT_MESSAGE = 8;
// The most a two-byte length prefix can announce; also the size of the UDP receive buffer.
constexpr std::size_t MAX_MESSAGE = 65535;
// Upper bound for a single poll, so the waiting loops come back regularly to look at the deadline.
constexpr int POLL_SLICE_MS = 1000;
constexpr int LISTEN_BACKLOG = 16;

struct settings {
    std::string address;
    std::string scenario_path;
    std::string record_path;
    std::string ready_path;
    std::string spoof_address;
    std::uint16_t port = 53;
    int deadline_s = DEFAULT_DEADLINE_S;
};

// Process-wide: the server is one short-lived test process.
scenario table;
// These, the scenario table and the descriptors below are set before the accept thread starts and
// only read afterwards, so they need no lock.
steady::time_point started;
steady::time_point deadline;
int udp_fd = -1;
int spoof_addr_fd = -1;
int spoof_port_fd = -1;
int record_fd = -1;
// Queries are numbered per transport over the whole run. The TCP number is shared by all
// connections, whose threads increase it at the same time, hence the atomic.
std::atomic<int> udp_count{0};
std::atomic<int> tcp_count{0};
std::mutex record_lock;

// Time up to the deadline, never negative; less than a whole millisecond counts as 0, which
// callers take as expired. With deadlines of at most 3600 s the value fits an int easily.
int ms_left() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A delay is cut off at the deadline, so a long one cannot keep the process alive.
void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, ms_left())));
}

// Returns false so that parse_args can print the reason and fail in one statement.
bool usage(const char *why) {
    std::fprintf(stderr,
                 "dnsstub_test_server: %s\nusage: dnsstub_test_server --address A --scenario F "
                 "[--port P] [--record F] [--ready F] [--deadline S] [--spoof-address A]\n",
                 why);
    return false;
}

// Every option takes exactly one value, so the arguments are read in pairs.
bool parse_args(int argc, char **argv, settings &s) {
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (i + 1 >= argc) return usage("option without a value");
        std::string value = argv[++i];
        if (key == "--address")
            s.address = value;
        else if (key == "--scenario")
            s.scenario_path = value;
        else if (key == "--record")
            s.record_path = value;
        else if (key == "--ready")
            s.ready_path = value;
        else if (key == "--spoof-address")
            s.spoof_address = value;
        else if (key == "--port" || key == "--deadline") {
            char *end = nullptr;
            long v = std::strtol(value.c_str(), &end, 10);
            bool port = key == "--port";
            // Anything left behind the digits is an error. The range depends on the option: 0 to
            // 65535 for the port, 1 to 3600 for the deadline.
            if (*end != '\0' || v < (port ? 0 : 1) || v > (port ? 65535 : MAX_DEADLINE_S))
                return usage("bad number");
            if (port)
                s.port = static_cast<std::uint16_t>(v);
            else
                s.deadline_s = static_cast<int>(v);
        } else {
            return usage("unknown option");
        }
    }
    std::uint8_t a[4];
    if (!parse_ipv4(s.address, a)) return usage("--address wants dotted IPv4");
    if (s.scenario_path.empty()) return usage("--scenario is required");
    if (s.spoof_address.empty()) {
        // Picks a different address in the same /24: last octet 1 gives 101, while 200 would give
        // 300 and so becomes 100.
        int last =
            a[3] + SPOOF_OFFSET <= MAX_LAST_OCTET ? a[3] + SPOOF_OFFSET : a[3] - SPOOF_OFFSET;
        s.spoof_address = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." +
                          std::to_string(a[2]) + "." + std::to_string(last);
    }
    // Checks a given and a derived address alike, as make_address ignores the result of its own
    // parse.
    if (!parse_ipv4(s.spoof_address, a)) return usage("--spoof-address wants dotted IPv4");
    return true;
}

// Expects text that parse_args has already accepted. The four octets are already in network order
// and are copied as they are; only the port needs converting.
sockaddr_in make_address(const std::string &text, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::uint8_t a[4] = {};
    parse_ipv4(text, a);
    std::memcpy(&sa.sin_addr, a, 4);
    return sa;
}

// Returns -1 on failure, after closing whatever was opened; main decides whether that is fatal.
int bind_socket(int type, const sockaddr_in &at) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only the listener: a second server on the same UDP address must fail to bind.
    int one = 1;
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, LISTEN_BACKLOG) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string endpoint_text(const sockaddr_in &sa) {
    // The address is stored in network order, so the bytes are read from first to last on any
    // machine.
    const auto *a = reinterpret_cast<const std::uint8_t *>(&sa.sin_addr);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(ntohs(sa.sin_port));
}

void record_query(const char *transport, int k, const query_info &q, const sockaddr_in &from,
                  std::size_t size) {
    if (record_fd < 0) return;
    using namespace std::chrono;
    // The steady clock gives intervals that a clock change cannot disturb; the epoch time allows
    // comparison with the logs of other processes.
    auto since = duration_cast<milliseconds>(steady::now() - started).count();
    auto epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::ostringstream line;
    line << transport << " k=" << k << " id=" << q.id
         << " name=" << (q.decoded ? name_text(q.qname) : std::string("?")) << " type=" << q.qtype
         << " class=" << q.qclass << " ms=" << since << " epoch_ms=" << epoch
         << " from=" << endpoint_text(from) << " size=" << size << "\n";
    // The line is complete before the lock is taken and goes out in one write, so lines from
    // different connection threads do not mix.
    std::string text = line.str();
    std::lock_guard<std::mutex> hold(record_lock);
    if (::write(record_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::fprintf(stderr, "dnsstub_test_server: record write failed\n");
}

// The message of one step that sends a DNS message (not the TCP-only frame tricks).
bytes step_message(const step &st, const query_info &q, const rule &r, bool udp) {
    bytes msg;
    switch (st.kind) {
    case step_kind::raw:
        msg = st.data;
        // The first two bytes are replaced by the query's ID so that the client can match the
        // reply: with ID 0x1234 they become 12 34. A shorter message has no room for an ID and is
        // sent unchanged.
        if (msg.size() >= 2) {
            msg[0] = static_cast<std::uint8_t>(q.id >> 8);
            msg[1] = static_cast<std::uint8_t>(q.id);
        }
        return msg;
    case step_kind::raw_exact:
        return st.data;
    case step_kind::tc:
        return build_reply(q, table, r.mods, true);
    default:
        msg = build_reply(q, table, r.mods, false);
        // An oversized UDP reply is rebuilt as a truncated one, unless the rule says big. TCP has
        // no such limit.
        if (udp && msg.size() > UDP_LIMIT && !r.mods.big) msg = build_reply(q, table, r.mods, true);
        if (st.kind == step_kind::stale) {
            // The cast makes the ID wrap: a query with ID 7 gets 8, one with 65535 gets 0.
            std::uint16_t stale = static_cast<std::uint16_t>(q.id + 1);
            msg[0] = static_cast<std::uint8_t>(stale >> 8);
            msg[1] = static_cast<std::uint8_t>(stale);
        }
        return msg;
    }
}

void send_datagram(int fd, const bytes &msg, const sockaddr_in &to) {
    // main carries on when the spoof-port socket fails to bind, so that failure shows up here,
    // once a rule needs the socket. Send errors are likewise only reported, and the remaining
    // steps still run.
    if (fd < 0) {
        std::fprintf(stderr, "dnsstub_test_server: spoofing socket not bound\n");
        return;
    }
    if (::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to) < 0)
        std::fprintf(stderr, "dnsstub_test_server: sendto: %s\n", std::strerror(errno));
}

// Runs on the main thread, one datagram at a time, so a delay step also holds back the UDP queries
// that arrive after it.
void serve_datagram() {
    std::uint8_t buf[MAX_MESSAGE];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t n =
        ::recvfrom(udp_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_size);
    if (n < 0) return;
    // Counted before decoding, so a malformed query uses up a number as well.
    const int k = ++udp_count;
    query_info q = decode_query(buf, static_cast<std::size_t>(n));
    record_query("udp", k, q, from, static_cast<std::size_t>(n));
    // Without a decoded name a null pointer is passed, and only number and * lines can then match.
    const rule &r = rule_for(table.udp, k, q.decoded ? &q.qname : nullptr);
    for (const step &st : r.steps) {
        if (ms_left() == 0) return;
        if (st.kind == step_kind::delay) {
            sleep_ms(st.value);
            continue;
        }
        // The socket decides the source the client sees: another address with the same port, the
        // same address with another port, or the real one. The destination is the client in each
        // case.
        int fd = st.kind == step_kind::spoof_addr   ? spoof_addr_fd
                 : st.kind == step_kind::spoof_port ? spoof_port_fd
                                                    : udp_fd;
        send_datagram(fd, step_message(st, q, r, true), from);
    }
}

// Reads exactly n bytes within the deadline; false on end of stream, error or time-out.
bool read_exact(int fd, std::uint8_t *buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        int left = ms_left();
        if (left == 0 || ::poll(&p, 1, std::min(left, POLL_SLICE_MS)) < 0) return false;
        // No event means that this slice timed out, so the deadline is checked again. Hang-up and
        // error go on to recv, which reports them as 0 or -1.
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// send may take only part of the data, so it is repeated from where it stopped. Empty data
// succeeds without sending anything.
bool send_all(int fd, const bytes &data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += static_cast<std::size_t>(r);
    }
    return true;
}

// Puts the two-byte TCP length in front, high byte first: 300 becomes 01 2C. The announced length
// is separate from the real size so that overlong can announce more than it sends.
bytes framed(const bytes &msg, std::size_t announced) {
    bytes out{static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
    out.insert(out.end(), msg.begin(), msg.end());
    return out;
}

void close_with_reset(int fd) {
    // Lingering with a time of zero makes close drop unsent data and send a reset in place of the
    // normal ending.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// One byte at a time, ms apart: false when a send fails.
bool send_trickled(int fd, const bytes &data, int ms) {
    // The pause comes before each byte except the first, so 50 bytes take 49 pauses. Running into
    // the deadline ends the loop but is not reported as a failure.
    for (std::size_t i = 0; i < data.size() && ms_left() > 0; ++i) {
        if (i > 0) sleep_ms(ms);
        if (::send(fd, data.data() + i, 1, MSG_NOSIGNAL) != 1) return false;
    }
    return true;
}

// The steps of one TCP query; false once the connection is closed.
bool run_stream_steps(int fd, const rule &r, const query_info &q) {
    for (const step &st : r.steps) {
        if (ms_left() == 0) break;
        bytes msg;
        switch (st.kind) {
        case step_kind::delay:
            sleep_ms(st.value);
            // Goes on with the next step; cases that leave the switch by break hand msg to
            // send_all below.
            continue;
        case step_kind::trickle:
            // The length prefix is trickled too, so the client may wait between its two bytes.
            msg = step_message(step{}, q, r, false);
            if (!send_trickled(fd, framed(msg, msg.size()), st.value)) return true;
            continue;
        case step_kind::reset:
            close_with_reset(fd);
            return false;
        case step_kind::close:
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return false;
        // Sent without a frame, so a length prefix has to be part of the scenario's own bytes.
        case step_kind::raw_exact:
            msg = st.data;
            break;
        case step_kind::short_message:
            msg = step_message(step{}, q, r, false);
            // Cut before framing, so the prefix truthfully announces 8 bytes and it is the message
            // inside that is too short.
            msg.resize(SHORT_MESSAGE);
            msg = framed(msg, msg.size());
            break;
        case step_kind::overlong:
            // A 50-byte message with overlong:10 announces 60, leaving the client waiting for 10
            // bytes that are not part of the frame. The cap keeps the sum within the two-byte
            // prefix.
            msg = step_message(step{}, q, r, false);
            msg =
                framed(msg, std::min(msg.size() + static_cast<std::size_t>(st.value), MAX_MESSAGE));
            break;
        default:
            msg = step_message(st, q, r, false);
            msg = framed(msg, msg.size());
        }
        if (!send_all(fd, msg)) break;
    }
    return true;
}

// Owns fd and serves one query after another on it, until the client stops, the deadline passes or
// a step closes the connection.
void serve_connection(int fd, sockaddr_in from) {
    while (true) {
        std::uint8_t prefix[2];
        if (!read_exact(fd, prefix, 2)) break;
        // The prefix bytes 01 2C give 256 + 44 = 300.
        std::size_t size = (std::size_t{prefix[0]} << 8) | prefix[1];
        bytes msg(size);
        if (!read_exact(fd, msg.data(), size)) break;
        // Counted once the whole message is in, so a connection that breaks off halfway uses no
        // number.
        const int k = ++tcp_count;
        query_info q = decode_query(msg.data(), size);
        record_query("tcp", k, q, from, size);
        if (!run_stream_steps(fd, rule_for(table.tcp, k, q.decoded ? &q.qname : nullptr), q))
            return;
    }
    ::close(fd);
}

void accept_loop(int listen_fd) {
    while (ms_left() > 0) {
        pollfd p{listen_fd, POLLIN, 0};
        // A time-out and an error are treated alike: back to the deadline check.
        if (::poll(&p, 1, std::min(ms_left(), POLL_SLICE_MS)) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        int fd =
            ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&from), &from_size, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Held open, never read: the descriptor stays until the process exits.
        if (table.listener == listener_mode::no_read) continue;
        // Each connection has its own thread, so a slow step delays only that client. Nothing
        // joins these threads; they end with the process.
        std::thread(serve_connection, fd, from).detach();
    }
}

// A listener with the smallest backlog and one connection of our own waiting in its
// queue: the kernel then drops every further SYN, as a listener that has stopped
// accepting under load does, and a client's connect hangs.
bool fill_accept_queue(int listen_fd, const sockaddr_in &self) {
    // Calling listen again on the listening socket shrinks the backlog that bind_socket gave it.
    if (::listen(listen_fd, 0) != 0) return false;
    // Deliberately left open, since it has to keep its place in the queue. The connect succeeds
    // without an accept because the kernel completes the handshake itself.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return filler >= 0 &&
           ::connect(filler, reinterpret_cast<const sockaddr *>(&self), sizeof self) == 0;
}

bool uses_step(const std::vector<rule_line> &lines, step_kind kind) {
    for (const auto &line : lines)
        for (const auto &st : line.what.steps)
            if (st.kind == kind) return true;
    return false;
}

// The table is replaced only after the whole file has parsed; otherwise the reason goes to stderr
// and main exits.
bool load_scenario(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dnsstub_test_server: cannot read %s\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto parsed = parse_scenario(text.str(), error);
    if (!parsed) {
        std::fprintf(stderr, "dnsstub_test_server: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    table = std::move(*parsed);
    return true;
}

// Written under a temporary name and renamed, so a reader never sees a partial file.
void announce_ready(const settings &s) {
    if (!s.ready_path.empty()) {
        std::string tmp = s.ready_path + ".tmp";
        if (FILE *f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
            std::rename(tmp.c_str(), s.ready_path.c_str());
        }
    }
    std::printf("ready %s %u\n", s.address.c_str(), unsigned{s.port});
    // Standard output is buffered when it is a pipe, so without the flush a waiting parent would
    // not see the line.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    settings s;
    if (!parse_args(argc, argv, s) || !load_scenario(s.scenario_path)) return EXIT_USAGE;
    // An ignored signal stays ignored across exec, so the default is restored to let SIGTERM end
    // the server.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    // A backstop in case anything below ever blocks past the deadline.
    ::alarm(static_cast<unsigned>(s.deadline_s + 2));
    started = steady::now();
    deadline = started + std::chrono::seconds(s.deadline_s);

    const sockaddr_in self = make_address(s.address, s.port);
    udp_fd = bind_socket(SOCK_DGRAM, self);
    const bool with_tcp = table.listener != listener_mode::none;
    int tcp_fd = with_tcp ? bind_socket(SOCK_STREAM, self) : -1;
    if (udp_fd < 0 || (with_tcp && tcp_fd < 0)) {
        std::fprintf(stderr, "dnsstub_test_server: cannot bind %s: %s\n",
                     endpoint_text(self).c_str(), std::strerror(errno));
        return EXIT_BIND;
    }
    // Bound only when asked for, so the spoofing address stays free for other servers.
    if (uses_step(table.udp, step_kind::spoof_addr)) {
        spoof_addr_fd = bind_socket(SOCK_DGRAM, make_address(s.spoof_address, s.port));
        if (spoof_addr_fd < 0) {
            std::fprintf(stderr, "dnsstub_test_server: cannot bind %s: %s\n",
                         s.spoof_address.c_str(), std::strerror(errno));
            return EXIT_BIND;
        }
    }
    // Port 0 lets the kernel choose a free port, which differs from the one the server answers on.
    spoof_port_fd = bind_socket(SOCK_DGRAM, make_address(s.address, 0));
    if (!s.record_path.empty()) {
        // Append mode keeps the lines of earlier runs that used the same file.
        record_fd = ::open(s.record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (record_fd < 0) {
            std::fprintf(stderr, "dnsstub_test_server: cannot open %s\n", s.record_path.c_str());
            return EXIT_USAGE;
        }
    }
    // Done before the ready message, so the first client to connect already finds the queue full.
    if (table.listener == listener_mode::full && !fill_accept_queue(tcp_fd, self)) {
        std::fprintf(stderr, "dnsstub_test_server: cannot fill the accept queue: %s\n",
                     std::strerror(errno));
        return EXIT_BIND;
    }
    // All sockets are bound by now, so a query sent right after this waits in the kernel until the
    // loop below reads it.
    announce_ready(s);

    // In full mode nobody may accept, since taking the filler connection would free its place in
    // the queue.
    if (with_tcp && table.listener != listener_mode::full)
        std::thread(accept_loop, tcp_fd).detach();
    while (ms_left() > 0) {
        pollfd p{udp_fd, POLLIN, 0};
        if (::poll(&p, 1, std::min(ms_left(), POLL_SLICE_MS)) > 0) serve_datagram();
    }
    // _exit does not flush stdio, hence this call. It also skips the destructors of globals, which
    // detached connection threads may still be using.
    std::fflush(stdout);
    ::_exit(0);
}
