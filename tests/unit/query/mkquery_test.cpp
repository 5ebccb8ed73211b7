/*
 * Checks the message res_mkquery builds in a caller's buffer, the length it returns, and the names
 * and buffers it refuses with -1. The options and the random source come from the lookup context,
 * so a test that changes a setting does it before fetching the context for the call. After the
 * opcode and name the class comes before the type, the reverse of their order in the message.
 * Since the id is random, the layout tests compare the bytes after it, and a separate test judges
 * the ids as a set.
 */
#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace dnsstub;

using testing_support::reset_library_state;
using testing_support::stream_capture;

namespace {

// res_init must follow the reset, since the options handed to res_mkquery are the ones it sets up;
// the expected RD bit depends on them.
class QueryBuilder : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_library_state();
        ASSERT_EQ(res_init(), 0);
    }
    void TearDown() override { reset_library_state(); }
};

// The id is in network order, high byte first: the bytes 0x12 and 0x34 give 0x1234.
std::uint16_t id_of(const std::uint8_t *msg) {
    return static_cast<std::uint16_t>((msg[0] << 8) | msg[1]);
}

TEST_F(QueryBuilder, RootQueryIsSeventeenBytes) {
    // clang-format off
    const std::uint8_t expected[17] = {
        0x00, 0x00,             // ID: random, not compared
        0x01,                   // QR 0, OPCODE 0, AA 0, TC 0, RD 1
        0x00,                   // RA 0, Z 0, RCODE 0
        0x00, 0x01,             // QDCOUNT 1
        0x00, 0x00,             // ANCOUNT
        0x00, 0x00,             // NSCOUNT
        0x00, 0x00,             // ARCOUNT
        0x00,                   // QNAME: the root
        0x00, 0x02,             // QTYPE NS
        0x00, 0x01,             // QCLASS IN
    };
    // clang-format on
    for (const char *name : {"", "."}) {
        // Both spellings encode to the single zero byte of the root, so the length is 12 for the
        // header, 1 for the name and 4 for type and class.
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        std::array<std::uint8_t, QUERY_BUFFER_SIZE> buf;
        // The fill differs from the bytes expected, so header fields that were not written show up
        // as well as a write past the end.
        buf.fill(0xAA);
        ASSERT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                              name, 1, 2, buf.data(), static_cast<int>(buf.size())),
                  17);
        EXPECT_EQ(std::memcmp(buf.data() + 2, expected + 2, sizeof expected - 2), 0);
        EXPECT_EQ(buf[17], 0xAA) << "nothing written past the message";
    }
}

TEST_F(QueryBuilder, NameTypeAndClassLayout) {
    std::uint8_t buf[QUERY_BUFFER_SIZE];
    // Only the low 16 bits of class and type are written.
    int n = res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                        "www.Example.com.", 0x10001, 0x2001C, buf, sizeof buf);
    // clang-format off
    const std::uint8_t question[] = {
        3, 'w', 'w', 'w', 7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
        0x00, 0x1C, // QTYPE AAAA
        0x00, 0x01, // QCLASS IN
    };
    // clang-format on
    ASSERT_EQ(n, 12 + static_cast<int>(sizeof question));
    // The final dot of the name adds no label, and the letters keep their case. The name takes 17
    // bytes, type and class 4, so the whole message is 12 + 21 = 33 bytes.
    EXPECT_EQ(std::memcmp(buf + 12, question, sizeof question), 0);
    EXPECT_EQ(buf[5], 1);
}

// A forged reply must guess the id: consecutive queries follow no sequence, and their ids
// reach every part of the 16 bits.
TEST_F(QueryBuilder, IdsFollowNoSequence) {
    constexpr int QUERIES = 300;
    std::vector<std::uint16_t> ids;
    for (int i = 0; i < QUERIES; ++i) {
        std::uint8_t buf[QUERY_BUFFER_SIZE];
        ASSERT_GT(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                              "a.example", 1, 1, buf, sizeof buf),
                  0);
        ids.push_back(id_of(buf));
    }
    // The cast wraps the sum to 16 bits, so a counter going from 0xFFFF to 0 still counts as a
    // step of one.
    int steps_of_one = 0;
    for (int i = 1; i < QUERIES; ++i)
        steps_of_one += ids[i] == static_cast<std::uint16_t>(ids[i - 1] + 1);
    // Chance figures for 300 uniform ids: a +1 step 0.005 expected, 0.7 repeated ids, about
    // 177 distinct values of either byte.
    EXPECT_LE(steps_of_one, 1);
    std::vector<std::uint16_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // std::unique only drops equal neighbours, hence the sort, which works on a copy. At least 290
    // of the 300 ids must differ.
    EXPECT_GE(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), QUERIES - 10);
    // Each byte is judged alone, because a counter would pass the test for distinct ids: 300
    // consecutive ids fill the low byte but reach only two or three values of the high one.
    for (int shift : {0, 8}) {
        SCOPED_TRACE(shift == 0 ? "low byte" : "high byte");
        std::array<bool, 256> seen{};
        for (std::uint16_t id : ids)
            seen[(id >> shift) & 0xFF] = true;
        EXPECT_GE(std::count(seen.begin(), seen.end(), true), 120);
    }
}

TEST_F(QueryBuilder, ShortBuffersFail) {
    struct row {
        int length;
        bool header_written;
        const char *note;
    };
    const row rows[] = {
        {0, false, "no room for a header"},
        {11, false, "one byte short of a header"},
        {12, true, "a header, but no room for type and class"},
        {15, true, "one byte short of header, type and class"},
        {16, true, "no room for the root's zero byte and a free byte after it"},
        {17, true, "root fits, but the codec keeps one byte free"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // The extra byte is a sentinel just past the length passed in. It also gives the row of
        // length 0 a real address, so that row fails for its length and not for a null buffer.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(r.length) + 1, 0xEE);
        EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                              "", 1, 1, buf.data(), r.length),
                  -1);
        // The header goes in before the room for the rest is tested, so a failed call can leave
        // one in the buffer. QDCOUNT is raised only once the question is complete.
        if (r.header_written) {
            EXPECT_EQ(buf[2], 0x01) << "RD";
            EXPECT_EQ(buf[4], 0);
            EXPECT_EQ(buf[5], 0) << "QDCOUNT stays 0 in an abandoned message";
        }
        EXPECT_EQ(buf[static_cast<std::size_t>(r.length)], 0xEE) << "nothing past the buffer";
    }
    // The smallest buffer that works for the root: 12 + 1 + 4 = 17 bytes of message, and the one
    // byte that has to stay free.
    std::uint8_t fits[18];
    EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0, "",
                          1, 1, fits, sizeof fits),
              17);
}

TEST_F(QueryBuilder, NullBufferOrNameFails) {
    std::uint8_t buf[QUERY_BUFFER_SIZE];
    EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          "a", 1, 1, nullptr, 512),
              -1);
    EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          nullptr, 1, 1, nullptr, 512),
              -1);
    // With a real buffer of full size, only the null name is left to cause the failure.
    EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          nullptr, 1, 1, buf, sizeof buf),
              -1);
}

TEST_F(QueryBuilder, RefusedNamesFail) {
    // Each name breaks a different rule, with ample room in the buffer: a label over 63 bytes, a
    // name of 4 * 64 + 1 = 257 wire bytes where 255 is the limit, an empty label, and a decimal
    // escape above 255.
    const std::string label64(64, 'a');
    std::string long_name;
    for (int i = 0; i < 4; ++i)
        long_name += std::string(63, 'b') + ".";
    const char *names[] = {label64.c_str(), long_name.c_str(), "a..b", "a\\256"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::uint8_t buf[QUERY_BUFFER_SIZE];
        EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                              name, 1, 1, buf, sizeof buf),
                  -1);
    }
}

TEST_F(QueryBuilder, LongestQueryIs271Bytes) {
    // Four labels of 62 and one of 1: 4 * 63 + 2 + 1 = 255 wire bytes.
    std::string name;
    for (int i = 0; i < 4; ++i)
        name += std::string(62, 'c') + ".";
    name += "d";
    std::uint8_t buf[QUERY_BUFFER_SIZE];
    // 255 is the most a name may take on the wire, so no question is longer: 12 + 255 + 4 = 271.
    EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          name.c_str(), 1, 1, buf, sizeof buf),
              271);
}

TEST_F(QueryBuilder, OpcodeAndRecursionBits) {
    std::uint8_t buf[QUERY_BUFFER_SIZE];
    ASSERT_GT(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0x12,
                          "a", 1, 1, buf, sizeof buf),
              0);
    // The opcode sits in bits 3 to 6, so 0x12 has to be cut to 0x2 first, giving 0x11 with RD.
    // Shifted whole, it would reach bit 7, the QR bit, and mark the query as a response.
    EXPECT_EQ(buf[2], (0x2 << 3) | 0x01) << "low four bits of the opcode, RD";
    // Clearing the option must be enough to drop RD: with opcode 0 the byte then goes from 0x01 to
    // 0.
    test_change_settings(
        [&](resolver_record &rs) { rs.options &= ~static_cast<std::uint32_t>(RESOPT_RECURS); });
    ASSERT_GT(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          "a", 1, 1, buf, sizeof buf),
              0);
    EXPECT_EQ(buf[2], 0);
}

TEST_F(QueryBuilder, TraceComesBeforeTheBufferTests) {
    test_change_settings([&](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    stream_capture out(1);
    os_set_error(1234);
    // Class 1 and type 28 differ, so the traced line shows which is printed first. The null buffer
    // of length 0 makes the call fail, which proves that the trace is written before that is
    // tested.
    EXPECT_EQ(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          "host.example", 1, 28, nullptr, 0),
              -1);
    EXPECT_EQ(out.text(), ";; res_mkquery(0, host.example, 1, 28)\n") << "class before type";
    EXPECT_EQ(os_get_error(), 1234) << "the trace keeps the error slot";
}

// The settings are left as res_init made them, so this also requires that debugging is off unless
// asked for.
TEST_F(QueryBuilder, NoTraceWithoutDebug) {
    stream_capture out(1);
    std::uint8_t buf[QUERY_BUFFER_SIZE];
    ASSERT_GT(res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                          "a", 1, 1, buf, sizeof buf),
              0);
    EXPECT_EQ(out.text(), "");
}

} // namespace
