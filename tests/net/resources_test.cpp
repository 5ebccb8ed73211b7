// Resources under faults: thousands of failing lookups (refusing, unreachable, garbage
// and resetting servers) leave the open descriptors and the heap where they started, and
// a successful lookup performs no heap allocation at all.
#include "lookup/thread_record.h"
#include "support/alloc_counter.h"
#include "support/server.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "platform/platform_test.h"
#include "support/support.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/stat.h>

using namespace dnsstub;

// ---- The tests -------------------------------------------------------------------------------

using testing_net::allocation_count;
using testing_net::allocations_countable;
using testing_net::parse_ipv4;
using testing_net::scripted_server;
using testing_support::open_descriptors;
using testing_support::reset_library_state;

namespace {

constexpr int FAILING_LOOKUPS = 10000;
constexpr int WARM_UP_ROUNDS = 20;
constexpr int SERVER_DEADLINE_SECONDS = 110;
const char *const NAME = "www.example.com";
const std::string RECORDS = "record www.example.com 300 A 192.0.2.1\n"
                            "record www.example.com 300 AAAA 2001:db8::1\n"
                            "record alias.example.com CNAME www.example.com\n";

// A reply to "www.example.com A" that matches the question and then lies: its one
// answer announces 255 bytes of data that are not there. The server writes the ID.
const std::string GARBAGE_REPLY = "raw:"
                                  "0000"                               // ID (the query's)
                                  "8180"                               // QR RD RA, NOERROR
                                  "0001000100000000"                   // 1 question, 1 answer
                                  "03777777076578616d706c6503636f6d00" // www.example.com
                                  "00010001"                           // A IN
                                  "c00c00010001"                       // owner, A IN
                                  "0000012c"                           // TTL
                                  "00ff"                               // RDLENGTH 255
                                  "c0000201";                          // 4 of them

os_event_source drop_register(const char *) {
    static int token;
    return &token;
}
bool drop_report(os_event_source, std::uint16_t, std::uint32_t, int, const char **) { return true; }
void drop_deregister(os_event_source) {}
constexpr os_event_sink dropping_sink = {drop_register, drop_report, drop_deregister};

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// One way for a lookup to fail: the server to ask and the code the caller must see.
struct failure_kind {
    const char *note;
    const char *address;
    int code;
};

constexpr failure_kind FAILURE_KINDS[] = {
    {"refusing server (REFUSED over UDP)", "127.0.0.3", WSATRY_AGAIN},
    {"unreachable address (nothing bound), then the hosts file", "127.0.0.9", WSAHOST_NOT_FOUND},
    {"garbage answer record", "127.0.0.2", WSANO_RECOVERY},
    {"truncated over UDP, connection reset over TCP", "127.0.0.4", WSATRY_AGAIN},
};
constexpr int KIND_COUNT = sizeof FAILURE_KINDS / sizeof FAILURE_KINDS[0];

class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        os_test_set_event_sink(&dropping_sink);
        // The hosts-file fallback reads a file of ours that does not list the name.
        std::string hosts = testing_support::temp_file("");
        ::unlink(hosts.c_str());
        windir_ = hosts;
        std::string dir = windir_;
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        for (const char *part : {"/SYSTEM32", "/DRIVERS", "/ETC"}) {
            dir += part;
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        }
        hosts_file_ = dir + "/HOSTS";
        std::FILE *f = std::fopen(hosts_file_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("127.0.0.1 localhost\n", f);
        std::fclose(f);
        ::setenv("windir", windir_.c_str(), 1);
        hosts_close(test_thread_record().hosts);
        hosts_test_reset_paths();
    }
    void TearDown() override {
        hosts_close(test_thread_record().hosts);
        hosts_test_reset_paths();
        ::unsetenv("windir");
        std::remove(hosts_file_.c_str());
        for (std::string dir = hosts_file_.substr(0, hosts_file_.rfind('/'));
             dir.size() > windir_.size() - 1; dir = dir.substr(0, dir.rfind('/')))
            ::rmdir(dir.c_str());
        os_test_set_event_sink(nullptr);
        reset_library_state();
    }

    // The resolver asks exactly one server; nothing here allocates.
    static bool ask_only(const in_addr &server) {
        if (res_init() != 0) return false;
        res_config(1, 1);
        return res_addnameserver(&server) == 0;
    }

    std::string windir_;
    std::string hosts_file_;
};

TEST_F(Resources, FailingLookupsLeaveDescriptorsAndHeapAsTheyWere) {
    scripted_server garbage("127.0.0.2", RECORDS + "udp * " + GARBAGE_REPLY + "\n",
                            SERVER_DEADLINE_SECONDS);
    scripted_server refusing("127.0.0.3", RECORDS + "udp * answer rcode=5\n",
                             SERVER_DEADLINE_SECONDS);
    scripted_server resetting("127.0.0.4", RECORDS + "udp * tc\ntcp * reset\n",
                              SERVER_DEADLINE_SECONDS);
    ASSERT_TRUE(garbage.ok() && refusing.ok() && resetting.ok());
    in_addr servers[KIND_COUNT];
    for (int k = 0; k < KIND_COUNT; ++k) {
        std::uint8_t bytes[4];
        ASSERT_TRUE(parse_ipv4(FAILURE_KINDS[k].address, bytes));
        std::memcpy(&servers[k], bytes, sizeof bytes);
    }

    bool counting = allocations_countable();
    // Each kind fails as it should, and a few rounds settle whatever is set up once.
    for (int round = 0; round < WARM_UP_ROUNDS; ++round) {
        for (int k = 0; k < KIND_COUNT; ++k) {
            SCOPED_TRACE(FAILURE_KINDS[k].note);
            ASSERT_TRUE(ask_only(servers[k]));
            ASSERT_EQ(gethostbyname_nt(NAME), nullptr);
            ASSERT_EQ(WSAGetLastError(), FAILURE_KINDS[k].code);
        }
    }

    int descriptors_before = open_descriptors();
    std::size_t heap_before = heap_in_use();
    long allocations_before = allocation_count();
    int wrong_results = 0;
    for (int i = 0; i < FAILING_LOOKUPS; ++i) {
        int k = i % KIND_COUNT;
        if (!ask_only(servers[k]) || gethostbyname_nt(NAME) != nullptr ||
            WSAGetLastError() != FAILURE_KINDS[k].code)
            ++wrong_results;
    }
    long allocated = allocation_count() - allocations_before;
    EXPECT_EQ(wrong_results, 0);
    EXPECT_EQ(open_descriptors(), descriptors_before);
    EXPECT_EQ(heap_in_use(), heap_before);
    if (counting) {
        EXPECT_EQ(allocated, 0) << "heap allocations during " << FAILING_LOOKUPS
                                << " failed lookups";
    }
}

struct success_case {
    const char *note;
    const char *name;
    const char *options; // RES_OPTIONS
    short family;
};

constexpr success_case SUCCESS_CASES[] = {
    {"A record", "www.example.com", "", 2},
    {"CNAME, then the A record of its target", "alias.example.com", "", 2},
    {"AAAA first with inet6", "www.example.com", "inet6", 24},
    {"numeric text, no query", "192.0.2.7", "", 2},
    {"numeric text mapped to IPv6", "192.0.2.7", "inet6", 24},
};

TEST_F(Resources, SuccessfulLookupAllocatesNothing) {
    if (!allocations_countable()) GTEST_SKIP() << "allocations are not countable here";
    scripted_server server("127.0.0.5", RECORDS, SERVER_DEADLINE_SECONDS);
    ASSERT_TRUE(server.ok());
    std::uint8_t bytes[4];
    ASSERT_TRUE(parse_ipv4("127.0.0.5", bytes));
    in_addr address;
    std::memcpy(&address, bytes, sizeof bytes);
    for (const success_case &c : SUCCESS_CASES) {
        SCOPED_TRACE(c.note);
        ::setenv("RES_OPTIONS", c.options, 1);
        test_change_settings([&](resolver_record &rs) {
            rs.options = 0;
        }); // the options word is rebuilt by the next res_init
        ASSERT_TRUE(ask_only(address));
        ASSERT_NE(gethostbyname_nt(c.name), nullptr) << "warm-up lookup";
        long before = allocation_count();
        const dnsstub_hostent *e = gethostbyname_nt(c.name);
        long allocated = allocation_count() - before;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(WSAGetLastError(), 0);
        EXPECT_EQ(e->h_addrtype, c.family);
        EXPECT_EQ(allocated, 0);
    }
}

TEST_F(Resources, CounterSeesTheProgramsAllocations) {
    // The allocation checks above are only worth something if the counter counts.
    if (!allocations_countable()) GTEST_SKIP() << "allocations are not countable here";
    long before = allocation_count();
    auto *s = new std::string(100, 'x');
    long counted_new = allocation_count() - before;
    char *copy = ::strdup(s->c_str());
    long counted_all = allocation_count() - before;
    std::free(copy);
    delete s;
    EXPECT_GE(counted_new, 1);
    EXPECT_GE(counted_all, 2);
}

} // namespace
