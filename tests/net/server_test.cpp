// The scripted server itself, spoken to with plain sockets: what it sends for each rule
// and what it records. Decoding here is byte-by-byte on purpose, not through the library.
#include "support/server.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing_net::scripted_server;
using bytes = std::vector<std::uint8_t>;

// Speaks to the scripted server through plain sockets and checks, down to single bytes, what it
// sends for each rule and what it records. The helpers build a query as a byte vector, send it by
// UDP or with the two-byte TCP length prefix, and read the reply back under a time limit. ask_udp
// and ask_tcp do one such round on a fresh socket; tests that expect several replies to one query,
// or errors on a connection, keep a socket_fd open and use the smaller helpers. Rules are numbered
// by the server's own count of queries, so the order in which a test sends decides which rule
// applies.
constexpr int WAIT_MS = 2000;
// The span after which silence is taken as proof that nothing was sent. It is waited out in full
// whenever a test passes, so it is kept well below WAIT_MS, which is a limit for replies that
// should come.
constexpr int QUIET_MS = 300;
constexpr std::uint16_t TYPE_A = 1;
// Must stay equal to the first two bytes of WWW_QUERY, since replies to that query are compared
// with it.
constexpr std::uint16_t QUERY_ID = 0x1234;

// www.example.com IN A, ID 0x1234, RD set.
// clang-format off
const bytes WWW_QUERY = {
    0x12, 0x34,                             // ID
    0x01, 0x00,                             // RD
    0x00, 0x01,                             // QDCOUNT 1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,     // AN, NS, AR counts 0
    3, 'w', 'w', 'w',                       // "www"
    7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',   // "example"
    3, 'c', 'o', 'm', 0,                    // "com", root
    0x00, 0x01,                             // QTYPE A
    0x00, 0x01,                             // QCLASS IN
};
// clang-format on

// A query like WWW_QUERY for another first label (same length keeps the offsets).
bytes query_for(const char *first_label, std::uint16_t id = QUERY_ID) {
    bytes q = WWW_QUERY;
    // Bytes 12 to 15 are the length byte 3 and "www". They are replaced by the new length and
    // label: "big" keeps the query at 33 bytes, "alias" makes it 35.
    q.erase(q.begin() + 12, q.begin() + 16);
    std::size_t n = std::strlen(first_label);
    // A DNS label is at most 63 bytes long, so its length fits the one byte written here.
    q.insert(q.begin() + 12, static_cast<std::uint8_t>(n));
    q.insert(q.begin() + 13, first_label, first_label + n);
    // The ID travels high byte first: 0xBEEF becomes 0xBE, 0xEF.
    q[0] = static_cast<std::uint8_t>(id >> 8);
    q[1] = static_cast<std::uint8_t>(id);
    return q;
}

// Reads a 16-bit field in network order, high byte first: 0x01, 0x2C gives 300. There is no bounds
// check, so the tests assert the size of the message before they call it.
unsigned get16(const bytes &m, std::size_t at) { return (unsigned{m[at]} << 8) | m[at + 1]; }

// Builds a socket address from dotted text. The four parsed bytes are copied as they stand,
// because sin_addr already holds them in network order, while the port has to be converted by
// htons.
sockaddr_in endpoint(const std::string &address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::uint8_t a[4] = {};
    // EXPECT and not ASSERT: a fatal assertion contains a plain return, which does not compile in
    // a function that returns a value.
    EXPECT_TRUE(testing_net::parse_ipv4(address, a)) << address;
    std::memcpy(&sa.sin_addr, a, 4);
    return sa;
}

std::string endpoint_text(const sockaddr_in &sa) {
    const auto *a = reinterpret_cast<const std::uint8_t *>(&sa.sin_addr);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(ntohs(sa.sin_port));
}

// Owns one IPv4 socket and closes it at the end of the scope, also when a fatal assertion returns
// from the test early. Copying is deleted because two owners would close the same descriptor
// twice.
class socket_fd {
  public:
    explicit socket_fd(int type) : fd_(::socket(AF_INET, type, 0)) { EXPECT_GE(fd_, 0); }
    ~socket_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    socket_fd(const socket_fd &) = delete;
    socket_fd &operator=(const socket_fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Waits up to ms for something to read. poll also counts end of stream and a pending socket error
// as an event, so true means that the next recv will not block, not that there is data.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// A failed ASSERT leaves this helper but not the test that called it; the test then carries on and
// fails at the reply it waits for.
void send_udp(int fd, const bytes &msg, const scripted_server &server) {
    sockaddr_in to = endpoint(server.address(), server.port());
    ASSERT_EQ(::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(msg.size()));
}

// One datagram within ms; empty when none came. The sender goes to `from`.
bytes receive_udp(int fd, int ms, std::string *from = nullptr) {
    if (!readable(fd, ms)) return {};
    // 65535 bytes hold the largest UDP datagram, so a reply is not cut short without notice.
    bytes buf(65535);
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&sa), &size);
    // A datagram of no bytes therefore looks the same as silence. A test that has to tell them
    // apart calls readable and recv itself.
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (from != nullptr) *from = endpoint_text(sa);
    return buf;
}

// Each call uses a new socket and so cannot pick up a late reply to an earlier query. It reads one
// datagram; further ones are lost when the socket closes.
bytes ask_udp(const bytes &query, const scripted_server &server) {
    socket_fd s(SOCK_DGRAM);
    send_udp(s.get(), query, server);
    return receive_udp(s.get(), WAIT_MS);
}

void connect_tcp(int fd, const scripted_server &server) {
    sockaddr_in to = endpoint(server.address(), server.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << errno;
}

// DNS over TCP puts the message length in two bytes before the message, high byte first: 33 bytes
// are announced as 0x00, 0x21. Prefix and message go out in one send. MSG_NOSIGNAL turns a write
// to a closed connection into an error, where SIGPIPE would end the whole test program.
void send_framed(int fd, const bytes &msg) {
    bytes out{static_cast<std::uint8_t>(msg.size() >> 8), static_cast<std::uint8_t>(msg.size())};
    out.insert(out.end(), msg.begin(), msg.end());
    ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
}

// Exactly n bytes within ms each; the errno of a failed read (0 for end of stream,
// ETIMEDOUT for silence) goes to *error and the result is short.
bytes read_tcp(int fd, std::size_t n, int *error = nullptr, int ms = WAIT_MS) {
    bytes out;
    int e = 0;
    // TCP keeps no message boundaries, so one recv may bring any part of the data. The time limit
    // starts again with each piece, which lets a slow sender take longer than ms in total.
    while (out.size() < n) {
        if (!readable(fd, ms)) {
            e = ETIMEDOUT;
            break;
        }
        std::uint8_t buf[4096];
        // Never asks for more than is still wanted, so the bytes of a following frame stay in the
        // socket for the next call.
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) {
            e = r == 0 ? 0 : errno;
            break;
        }
        out.insert(out.end(), buf, buf + r);
    }
    // The error is 0 both on success and at end of stream; the length of the result tells which it
    // was.
    if (error != nullptr) *error = e;
    return out;
}

// The length prefix and the message it announces.
bytes read_frame(int fd, std::size_t *announced = nullptr) {
    bytes prefix = read_tcp(fd, 2);
    // Without a whole prefix the result is empty and *announced keeps the caller's value.
    if (prefix.size() != 2) return {};
    std::size_t n = get16(prefix, 0);
    if (announced != nullptr) *announced = n;
    // Can return fewer bytes than announced if the stream ends or falls silent, so callers compare
    // the two where it matters.
    return read_tcp(fd, n);
}

bytes ask_tcp(const bytes &query, const scripted_server &server) {
    socket_fd s(SOCK_STREAM);
    connect_tcp(s.get(), server);
    send_framed(s.get(), query);
    return read_frame(s.get());
}

// The reply to a www query from this table is 65 bytes: header 12, question 21 and two compressed
// A records of 16 each. The tests below use that size to recognise a complete answer.
constexpr const char *TWO_ADDRESSES = "record www.example.com 300 A 192.0.2.1\n"
                                      "record www.example.com 300 A 192.0.2.2\n";

// The reply to alias.example.com A with alias -> www (CNAME, TTL 60) and www A
// 192.0.2.1 (TTL 300): names compressed against what was written before.
// clang-format off
const bytes ALIAS_REPLY = {
    0x12, 0x34,                             // ID echoed
    0x85, 0x00,                             // QR, AA, RD copied; RA clear, RCODE 0
    0x00, 0x01, 0x00, 0x02,                 // QDCOUNT 1, ANCOUNT 2
    0x00, 0x00, 0x00, 0x00,                 // NSCOUNT, ARCOUNT 0
    5, 'a', 'l', 'i', 'a', 's',             // offset 12: "alias"
    7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',   // offset 18: "example"
    3, 'c', 'o', 'm', 0,                    // "com", root
    0x00, 0x01, 0x00, 0x01,                 // QTYPE A, QCLASS IN
    0xC0, 0x0C,                             // owner -> alias.example.com
    0x00, 0x05, 0x00, 0x01,                 // CNAME IN
    0x00, 0x00, 0x00, 60,                   // TTL 60
    0x00, 0x06,                             // RDLENGTH 6
    3, 'w', 'w', 'w', 0xC0, 0x12,           // offset 47: www -> example.com
    0xC0, 0x2F,                             // owner -> www.example.com at 47
    0x00, 0x01, 0x00, 0x01,                 // A IN
    0x00, 0x00, 0x01, 0x2C,                 // TTL 300
    0x00, 0x04, 192, 0, 2, 1,               // RDLENGTH 4, 192.0.2.1
};
// clang-format on

TEST(ScriptedServer, AnswersFromTheTableWithCompressedNames) {
    scripted_server server("127.0.0.2", "record alias.example.com 60 CNAME www.example.com\n"
                                        "record www.example.com 300 A 192.0.2.1\n");
    ASSERT_TRUE(server.ok());
    // Comparing the whole message fixes the order of the records, the TTLs and the target of each
    // compression pointer at once.
    EXPECT_EQ(ask_udp(query_for("alias"), server), ALIAS_REPLY);
}

// A chain is followed to its end: both CNAMEs, then the address.
TEST(ScriptedServer, FollowsACnameChain) {
    scripted_server server("127.0.0.2", "record alias.example.com CNAME mid.example.com\n"
                                        "record mid.example.com CNAME www.example.com\n"
                                        "record www.example.com 300 A 192.0.2.1\n");
    ASSERT_TRUE(server.ok());
    bytes reply = ask_udp(query_for("alias"), server);
    ASSERT_GE(reply.size(), 12u);
    // Two CNAME records and one A record. The address comes last, so its four bytes end the
    // message.
    EXPECT_EQ(get16(reply, 6), 3u);
    EXPECT_EQ(bytes(reply.end() - 4, reply.end()), (bytes{192, 0, 2, 1}));
}

TEST(ScriptedServer, ModifiersShapeTheHeaderAndQuestion) {
    struct row {
        const char *note;
        const char *rules;
        const char *label; // first label of the query name
        // Bytes 2 and 3 of the header. In byte 2, 0x85 is QR, AA and RD; clearing AA gives 0x81
        // and adding TC gives 0x87. Byte 3 has RA as 0x80 and the RCODE in its low four bits.
        std::uint8_t flags2, flags3;
        unsigned qdcount, ancount;
        const char *first_label_back; // the reply's first question label, "" if none
    };
    // The rows on precedence show that a rule with a number or a name wins over "*" even when "*"
    // comes later in the text, and that a number written after a matching name rule wins over it.
    const row rows[] = {
        {"plain answer", "", "www", 0x85, 0x00, 1, 2, "www"},
        {"unknown name gives NXDOMAIN", "", "nxx", 0x85, 0x03, 1, 0, "nxx"},
        {"rcode keeps the records", "udp 1 rcode=2\n", "www", 0x85, 0x02, 1, 2, "www"},
        {"aa=0 clears AA", "udp 1 aa=0 ra=1\n", "www", 0x81, 0x80, 1, 2, "www"},
        {"noquestion", "udp 1 noquestion\n", "www", 0x85, 0x00, 0, 2, ""},
        {"qname replaces the question", "udp 1 qname=zzz.example.com empty\n", "www", 0x85, 0x00, 1,
         0, "zzz"},
        {"tc step", "udp 1 tc\n", "www", 0x87, 0x00, 1, 0, "www"},
        {"numbered rule beats a later *", "udp 1 aa=0\nudp * rcode=5\n", "www", 0x81, 0x00, 1, 2,
         "www"},
        {"name rule, letter case ignored", "udp name=WWW.Example.com aa=0\n", "www", 0x81, 0x00, 1,
         2, "www"},
        {"name rule of another name", "udp name=nxx.example.com rcode=5\n", "www", 0x85, 0x00, 1, 2,
         "www"},
        {"name rule beats a later *", "udp name=www.example.com aa=0\nudp * rcode=5\n", "www", 0x81,
         0x00, 1, 2, "www"},
        {"a later number beats a name rule", "udp name=www.example.com aa=0\nudp 1 rcode=5\n",
         "www", 0x85, 0x05, 1, 2, "www"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // A new server for each row starts counting at 1, which the "udp 1" rules depend on.
        scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + r.rules);
        ASSERT_TRUE(server.ok());
        bytes reply = ask_udp(query_for(r.label), server);
        ASSERT_GE(reply.size(), 12u);
        EXPECT_EQ(get16(reply, 0), QUERY_ID);
        EXPECT_EQ(reply[2], r.flags2);
        EXPECT_EQ(reply[3], r.flags3);
        EXPECT_EQ(get16(reply, 4), r.qdcount);
        EXPECT_EQ(get16(reply, 6), r.ancount);
        std::string back;
        // Byte 12 is the length of the first question label and the text starts at 13. With
        // QDCOUNT 0 an answer record starts at byte 12 instead, so the label is left empty; the
        // size checks keep the copy inside the reply.
        if (r.qdcount > 0 && reply.size() > 13 && reply.size() >= 13u + reply[12])
            back.assign(reply.begin() + 13, reply.begin() + 13 + reply[12]);
        EXPECT_EQ(back, r.first_label_back);
    }
}

// "raw" has its first two bytes replaced by the ID of the query, "bytes" is sent exactly as
// written. The two calls use different sockets, yet the second one meets rule 2: the count belongs
// to the server and not to the client.
TEST(ScriptedServer, RawRepliesCarryTheQueryIdUnlessExact) {
    scripted_server server("127.0.0.2", "udp 1 raw:0000818000\nudp 2 bytes:abcd81\n");
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(ask_udp(WWW_QUERY, server), (bytes{0x12, 0x34, 0x81, 0x80, 0x00}));
    EXPECT_EQ(ask_udp(WWW_QUERY, server), (bytes{0xAB, 0xCD, 0x81}));
}

TEST(ScriptedServer, StaleIdComesBeforeTheRightOne) {
    scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + "udp 1 stale answer\n");
    ASSERT_TRUE(server.ok());
    // One socket is kept for both replies, since ask_udp would close it after the first.
    socket_fd s(SOCK_DGRAM);
    send_udp(s.get(), WWW_QUERY, server);
    bytes first = receive_udp(s.get(), WAIT_MS);
    bytes second = receive_udp(s.get(), WAIT_MS);
    ASSERT_GE(first.size(), 12u);
    ASSERT_GE(second.size(), 12u);
    // The stale copy carries the ID plus one, 0x1235. The rest of the message is equal, so a
    // client can tell it from the real reply by the ID alone.
    EXPECT_EQ(get16(first, 0), QUERY_ID + 1u);
    EXPECT_EQ(get16(second, 0), QUERY_ID);
    EXPECT_EQ(bytes(first.begin() + 2, first.end()), bytes(second.begin() + 2, second.end()));
}

// The three steps send in the order written: first from another address with port 53, then from
// the server's address with another port, then from the real source. rfind with position 0 tests
// for a prefix, because the foreign port is not known beforehand.
TEST(ScriptedServer, SpoofedCopiesComeFromOtherSources) {
    scripted_server server("127.0.0.2",
                           std::string(TWO_ADDRESSES) + "udp 1 spoof-addr spoof-port answer\n");
    ASSERT_TRUE(server.ok());
    socket_fd s(SOCK_DGRAM);
    send_udp(s.get(), WWW_QUERY, server);
    std::string from[3];
    for (auto &f : from)
        EXPECT_FALSE(receive_udp(s.get(), WAIT_MS, &f).empty());
    EXPECT_EQ(from[0], server.spoof_address() + ":53");
    EXPECT_EQ(from[1].rfind("127.0.0.2:", 0), 0u) << from[1];
    EXPECT_NE(from[1], "127.0.0.2:53");
    EXPECT_EQ(from[2], "127.0.0.2:53");
}

TEST(ScriptedServer, SilentRuleSendsNothingThenTheNextQueryIsAnswered) {
    scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + "udp 1-2 silent\n");
    ASSERT_TRUE(server.ok());
    socket_fd s(SOCK_DGRAM);
    send_udp(s.get(), WWW_QUERY, server);
    send_udp(s.get(), WWW_QUERY, server);
    EXPECT_TRUE(receive_udp(s.get(), QUIET_MS).empty());
    send_udp(s.get(), WWW_QUERY, server);
    // 65 bytes is one complete answer, given to the third query. The quiet check after it shows
    // that the two silent queries were not answered late.
    EXPECT_EQ(receive_udp(s.get(), WAIT_MS).size(), 65u);
    EXPECT_TRUE(receive_udp(s.get(), QUIET_MS).empty());
}

TEST(ScriptedServer, LargeAnswerIsTruncatedOverUdpAndWholeOverTcp) {
    std::string table;
    for (int i = 1; i <= 80; ++i)
        table += "record big.example.com A 10.0.0." + std::to_string(i) + "\n";
    scripted_server server("127.0.0.2", table);
    ASSERT_TRUE(server.ok());
    // "big" is as long as "www", so the query is 33 bytes, and so is a reply that carries just the
    // header and the question.
    bytes query = query_for("big");
    bytes udp = ask_udp(query, server);
    ASSERT_EQ(udp.size(), 33u); // header and question only
    EXPECT_EQ(udp[2] & 0x02, 0x02) << "TC";
    EXPECT_EQ(get16(udp, 6), 0u);
    // The same question over TCP comes back whole: 33 + 80 * 16 = 1313 bytes, far beyond the
    // classic limit of 512 for a DNS message over UDP.
    bytes tcp = ask_tcp(query, server);
    // Each record: a 2-byte pointer, type, class, TTL, length and 4 address bytes.
    EXPECT_EQ(tcp.size(), 33u + 80u * 16u);
    ASSERT_GE(tcp.size(), 12u);
    EXPECT_EQ(tcp[2] & 0x02, 0);
    EXPECT_EQ(get16(tcp, 6), 80u);
}

// Each attempt opens its own connection and sends one query, so the first two meet the reset rule
// and the third falls through to "*".
TEST(ScriptedServer, ResetsTheFirstConnectionsThenAnswers) {
    scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + "tcp 1-2 reset\n"
                                                                     "tcp * answer\n");
    ASSERT_TRUE(server.ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        socket_fd s(SOCK_STREAM);
        connect_tcp(s.get(), server);
        send_framed(s.get(), WWW_QUERY);
        // Starts at a value read_tcp never stores, so ECONNRESET must come from the read. End of
        // stream would give 0, which keeps an orderly close apart from a reset.
        int error = -1;
        EXPECT_TRUE(read_tcp(s.get(), 2, &error).empty());
        EXPECT_EQ(error, ECONNRESET);
    }
    EXPECT_EQ(ask_tcp(WWW_QUERY, server).size(), 65u);
}

// One rule runs three steps on a single connection, and the frames must be read in that order: a
// whole answer with the wrong ID, a frame of 8 bytes that is shorter than a DNS header, and an
// answer whose prefix promises more than is sent.
TEST(ScriptedServer, StreamFramingTricksOnOneConnection) {
    scripted_server server("127.0.0.2",
                           std::string(TWO_ADDRESSES) + "tcp 1 stale short overlong:100\n");
    ASSERT_TRUE(server.ok());
    socket_fd s(SOCK_STREAM);
    connect_tcp(s.get(), server);
    send_framed(s.get(), WWW_QUERY);
    bytes stale = read_frame(s.get());
    ASSERT_EQ(stale.size(), 65u);
    EXPECT_EQ(get16(stale, 0), QUERY_ID + 1u);
    std::size_t announced = 0;
    bytes undersized = read_frame(s.get(), &announced);
    EXPECT_EQ(announced, 8u);
    EXPECT_EQ(bytes(undersized.begin(), undersized.begin() + 2), (bytes{0x12, 0x34}));
    bytes prefix = read_tcp(s.get(), 2);
    ASSERT_EQ(prefix.size(), 2u);
    // The 65 bytes that are sent plus the 100 asked for in the rule.
    EXPECT_EQ(get16(prefix, 0), 165u);
    EXPECT_EQ(read_tcp(s.get(), 65).size(), 65u);
    int error = -1;
    // ETIMEDOUT means the connection is still open and quiet. A client has to end this wait by its
    // own time-out, as no end of stream will do it.
    EXPECT_TRUE(read_tcp(s.get(), 1, &error, QUIET_MS).empty());
    EXPECT_EQ(error, ETIMEDOUT) << "the rest of the announced length never comes";
}

// Sends UDP, TCP and UDP again to show that the record is one list in order of arrival, while the
// index counts each transport separately: 1, 1, 2.
TEST(ScriptedServer, RecordsEveryQuery) {
    scripted_server server("127.0.0.3", std::string(TWO_ADDRESSES) + "udp 1 tc\n");
    ASSERT_TRUE(server.ok());
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    socket_fd s(SOCK_DGRAM);
    send_udp(s.get(), WWW_QUERY, server);
    // Waiting for this reply before the TCP query goes out makes the order of the first two
    // records certain.
    ASSERT_FALSE(receive_udp(s.get(), WAIT_MS).empty());
    ask_tcp(query_for("WwW", 0xBEEF), server);
    // Three bytes are enough for an ID, 0x5566, but not for a question, so the record shows "?" as
    // the name.
    bytes junk = {0x55, 0x66, 0x01};
    send_udp(s.get(), junk, server);
    // Nothing is read back for the junk datagram, so the test waits until the server has counted
    // three before it looks at the list.
    ASSERT_TRUE(server.wait_for_queries(3));
    auto q = server.queries();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].transport, "udp");
    EXPECT_EQ(q[0].index, 1);
    EXPECT_EQ(q[0].id, QUERY_ID);
    EXPECT_EQ(q[0].name, "www.example.com");
    EXPECT_EQ(q[0].type, TYPE_A);
    EXPECT_EQ(q[0].qclass, 1);
    EXPECT_EQ(q[0].size, static_cast<int>(WWW_QUERY.size()));
    EXPECT_EQ(q[0].from.rfind("127.0.0.", 0), 0u) << q[0].from;
    // A few milliseconds of slack, as the two times are read in different places and rounded.
    EXPECT_GE(q[0].epoch_ms, before - 5);
    EXPECT_LE(q[0].epoch_ms, before + WAIT_MS);
    EXPECT_EQ(q[1].transport, "tcp");
    EXPECT_EQ(q[1].index, 1);
    EXPECT_EQ(q[1].id, 0xBEEF);
    EXPECT_EQ(q[1].name, "WwW.example.com") << "case as sent";
    EXPECT_GE(q[1].ms, q[0].ms);
    EXPECT_EQ(q[2].index, 2);
    EXPECT_EQ(q[2].id, 0x5566);
    EXPECT_EQ(q[2].name, "?");
    EXPECT_EQ(q[2].size, 3);
}

TEST(ScriptedServer, RepeatedStepsAndAnEmptyDatagram) {
    scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + "udp 1 repeat:3 stale\n"
                                                                     "udp 2 bytes:\n");
    ASSERT_TRUE(server.ok());
    socket_fd s(SOCK_DGRAM);
    send_udp(s.get(), WWW_QUERY, server);
    // "repeat:3" runs the steps after it three times for one query, so one send brings three stale
    // replies.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        bytes stale = receive_udp(s.get(), WAIT_MS);
        ASSERT_EQ(stale.size(), 65u);
        EXPECT_EQ(get16(stale, 0), QUERY_ID + 1u);
    }
    EXPECT_TRUE(receive_udp(s.get(), QUIET_MS).empty()) << "three, no more";
    send_udp(s.get(), WWW_QUERY, server);
    // receive_udp would return an empty vector for silence as well. Seeing the socket become
    // readable first and then a recv of 0 proves that an empty datagram came.
    ASSERT_TRUE(readable(s.get(), WAIT_MS));
    std::uint8_t buf[16];
    EXPECT_EQ(::recv(s.get(), buf, sizeof buf, 0), 0) << "a datagram of no bytes";
}

TEST(ScriptedServer, TrickledAnswerComesOneByteAtATime) {
    scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + "tcp * trickle:5\n");
    ASSERT_TRUE(server.ok());
    socket_fd s(SOCK_STREAM);
    connect_tcp(s.get(), server);
    send_framed(s.get(), WWW_QUERY);
    auto start = std::chrono::steady_clock::now();
    bytes reply = read_frame(s.get());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.size(), 65u);
    // The rule covers every connection, so this second answer is trickled too; it lies outside the
    // time measured above.
    EXPECT_EQ(reply, ask_tcp(WWW_QUERY, server)) << "the same answer, only slower";
    // The 67 bytes are the 2-byte prefix and the 65-byte message. There are 66 gaps between them,
    // so at least 330 ms pass.
    EXPECT_GE(took, std::chrono::milliseconds(66 * 5)) << "67 bytes, 5 ms apart";
}

// Connects without blocking: 0 connected, else the errno (ETIMEDOUT when no answer to
// the SYN came within ms).
int connect_within(int fd, const scripted_server &server, int ms) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in to = endpoint(server.address(), server.port());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return 0;
    // EINPROGRESS is the normal result of a non-blocking connect that is still under way; any
    // other error is final.
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, ms) != 1) return ETIMEDOUT;
    // poll reports the socket as writable when the connect fails as well as when it succeeds.
    // SO_ERROR holds the outcome: 0 or the errno.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

TEST(ScriptedServer, ListenerModes) {
    struct row {
        const char *mode;
        int connect_error;
        const char *note;
    };
    const row rows[] = {
        {"full", ETIMEDOUT, "the SYN is dropped: the connect hangs"},
        {"noread", 0, "accepted, then nothing"},
        {"none", ECONNREFUSED, "nothing listens"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        scripted_server server("127.0.0.2", std::string(TWO_ADDRESSES) + "listen " + r.mode + "\n");
        ASSERT_TRUE(server.ok());
        socket_fd s(SOCK_STREAM);
        // The short limit is needed for "full", where the connect would otherwise hang until the
        // system gives up. The call leaves the socket in non-blocking mode.
        EXPECT_EQ(connect_within(s.get(), server, QUIET_MS), r.connect_error);
        // Only the "noread" row gets a connection. The socket is set back to blocking before the
        // helpers use it.
        if (r.connect_error == 0) {
            ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) & ~O_NONBLOCK);
            send_framed(s.get(), WWW_QUERY);
            int error = 0;
            EXPECT_TRUE(read_tcp(s.get(), 2, &error, QUIET_MS).empty());
            EXPECT_EQ(error, ETIMEDOUT);
            // Has to come before the UDP query below, which adds an entry to the same record.
            EXPECT_TRUE(server.queries().empty()) << "the query was never read";
        }
        EXPECT_FALSE(ask_udp(WWW_QUERY, server).empty()) << "UDP is served all the same";
    }
}

// A faulty scenario is reported by the constructor as a non-fatal gtest failure.
// EXPECT_NONFATAL_FAILURE catches it and demands exactly one whose message contains the reason, so
// the line number and the wording are both part of the check. Its statement may use the local row,
// which the fatal variant does not allow.
TEST(ScriptedServer, BadScenarioIsReportedWithItsLine) {
    struct row {
        const char *scenario;
        const char *reason;
    };
    const row rows[] = {
        {"record a.example A 1.2.3\n", "line 1: bad IPv4 address"},
        {"udp 1 repeat:0 stale\n", "line 1: repeat takes 1-1000"},
        {"udp 1 repeat:2 stale repeat:2 answer\n", "line 1: one repeat per rule"},
        {"udp 1 stale repeat:2\n", "line 1: repeat wants steps after it"},
        {"udp 1 trickle:5\n", "line 1: step not for this transport"},
        {"listen sideways\n", "line 1: listen takes serve, full, noread or none"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.scenario);
        EXPECT_NONFATAL_FAILURE({ testing_net::scripted_server bad("127.0.0.2", r.scenario); },
                                r.reason);
    }
}

// The last argument is the deadline of 1 s. The first query proves that the server was up; the
// sleep of 1.5 s then goes half a second past the deadline.
TEST(ScriptedServer, ExitsByItselfAtItsDeadline) {
    scripted_server server("127.0.0.2", TWO_ADDRESSES, 1);
    ASSERT_TRUE(server.ok());
    EXPECT_FALSE(ask_udp(WWW_QUERY, server).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Nothing bound any more: a connected UDP socket sees the port-unreachable.
    socket_fd s(SOCK_DGRAM);
    // Connecting a UDP socket sends nothing but ties it to one peer, so that Linux hands a
    // port-unreachable for that peer back as an error on the socket.
    sockaddr_in to = endpoint(server.address(), server.port());
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(::send(s.get(), WWW_QUERY.data(), WWW_QUERY.size(), 0),
              static_cast<ssize_t>(WWW_QUERY.size()));
    std::uint8_t buf[512];
    // The pending error makes poll return, so readable is true although no data came. The recv
    // then fails and leaves ECONNREFUSED in errno.
    ASSERT_TRUE(readable(s.get(), WAIT_MS));
    EXPECT_LT(::recv(s.get(), buf, sizeof buf, 0), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
}

} // namespace
