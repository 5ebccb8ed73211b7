// The edges of the host entry's text area: where getanswer stops taking addresses, and
// how map_entry_v6 spends the room it is given.
#include "lookup/thread_record.h"
#include "support/message_builder.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using namespace dnsstub;

using namespace message_builder;

namespace {

// Every test starts and ends with a library reset, because the tests write straight into the
// thread's host record and the settings; without it, a family, length or address list set by one
// test would reach the next.
class HostEntryLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        // RESOPT_DEBUG is on because the "too big" message that the first test compares is debug
        // output.
        test_change_settings(
            [&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS | RESOPT_DEBUG; });
    }
    void TearDown() override { testing_support::reset_library_state(); }
};

// Turns a pointer into an index in the text area. The result has meaning only for pointers into
// that area, which is why the IPv6 test below compares its list pointer directly.
std::ptrdiff_t offset(const char *p) { return p - test_thread_record().hosts.text; }

// Question "h" takes offsets 0-1, the first owner "h" 2-3; the gap to the next multiple
// of 4 is a whole 4 bytes even there, so the address starts at 8 and may run to 8190,
// leaving the last byte free: 8183 bytes fit, 8184 do not.
TEST_F(HostEntryLimits, AddressMustLeaveTheLastByteFree) {
    struct row {
        const char *note;
        int length;
        bool fits;
    };
    for (const row &r : {row{"ends at 8190, one byte left", 8183, true},
                         row{"would end at 8191, the last byte", 8184, false}}) {
        SCOPED_TRACE(r.note);
        bytes message = reply("h", {rr("h", TYPE_A, bytes(static_cast<std::size_t>(r.length), 7))});
        // The entry's length is set to the record's data length before the call, so that room in
        // the text area is the only thing that differs between the rows.
        test_thread_record().hosts.entry.h_addrtype = 2;
        test_thread_record().hosts.entry.h_length = static_cast<short>(r.length);
        std::string out;
        dnsstub_hostent *entry;
        {
            // The text is copied out and the capture ended before the checks run, so that what the
            // checks print is not swallowed.
            testing_support::stream_capture capture(1);
            entry = getanswer(test_lookup_context(), test_thread_record().hosts, message.data(),
                              static_cast<int>(message.size()), TYPE_A);
            out = capture.text();
        }
        if (r.fits) {
            ASSERT_EQ(entry, &test_thread_record().hosts.entry);
            EXPECT_EQ(offset(entry->h_addr_list[0]), 8);
            EXPECT_EQ(entry->h_addr_list[1], nullptr);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
            EXPECT_EQ(out, "size (" + std::to_string(r.length) + ") too big\n");
        }
    }
}

// These live outside the text area and have static storage, so the list may point at them for as
// long as a test runs. The last byte, 1 to 3, tells them apart.
alignas(4) std::array<std::array<char, 4>, 3> sources{
    {{10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}}};

// Has to run before every row, since map_entry_v6 changes the family, the length and the address
// list in place.
void ipv4_entry_of_three() {
    test_thread_record().hosts.entry.h_addrtype = 2;
    test_thread_record().hosts.entry.h_length = 4;
    for (std::size_t i = 0; i < sources.size(); ++i)
        test_thread_record().hosts.addrs[i] = sources[i].data();
    test_thread_record().hosts.addrs[sources.size()] = nullptr;
    test_thread_record().hosts.entry.h_addr_list = test_thread_record().hosts.addrs;
}

// Each address costs its gap (1 to 4 bytes) and 16; the first that the free count does
// not cover ends the list there.
TEST_F(HostEntryLimits, MappingSpendsTheFreeCountAndDropsWhatDoesNotFit) {
    struct row {
        const char *note;
        int start;
        int free_count;
        int kept;
        int end; // the position afterwards
    };
    // From 100, each address takes a gap of 4 and 16 bytes, so 60 covers three; with 59, only 19
    // remain after two. From 101, the first gap is 3, so 19 + 20 + 20 = 59 is just enough and the
    // end is again 160.
    const row rows[] = {
        {"aligned start: 20 bytes each, all three", 100, 60, 3, 160},
        {"one byte short for the third", 100, 59, 2, 140},
        {"unaligned start: a gap of 3 first", 101, 59, 3, 160},
        {"not even the first", 100, 19, 0, 100},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        ipv4_entry_of_three();
        char *position = test_thread_record().hosts.text + r.start;
        int free_count = r.free_count;
        map_entry_v6(test_thread_record().hosts, position, free_count);
        // Family and length change even in the row where no address fits: the entry is then an
        // IPv6 one with an empty list.
        EXPECT_EQ(test_thread_record().hosts.entry.h_addrtype, 24);
        EXPECT_EQ(test_thread_record().hosts.entry.h_length, 16);
        EXPECT_EQ(offset(position), r.end);
        // Position and free count move together, so a caller can go on filling the text area with
        // both.
        EXPECT_EQ(free_count, r.free_count - (r.end - r.start));
        for (int i = 0; i < r.kept; ++i) {
            ASSERT_NE(test_thread_record().hosts.addrs[i], nullptr) << i;
            const auto *a =
                reinterpret_cast<const std::uint8_t *>(test_thread_record().hosts.addrs[i]);
            EXPECT_EQ(offset(test_thread_record().hosts.addrs[i]) % 4, 0);
            // The explicit length of 12 is needed because the literal begins with zero bytes, at
            // which a plain C string would end.
            EXPECT_EQ(std::string(a, a + 12), std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12));
            EXPECT_EQ(a[15], i + 1);
        }
        EXPECT_EQ(test_thread_record().hosts.addrs[r.kept], nullptr);
    }
}

TEST_F(HostEntryLimits, MappingLeavesAnIpv6EntryAlone) {
    ipv4_entry_of_three();
    test_thread_record().hosts.entry.h_addrtype = 24;
    test_thread_record().hosts.entry.h_length = 16;
    char *position = test_thread_record().hosts.text + 100;
    // There is ample room, so only the family can be what holds the mapping back.
    int free_count = 1000;
    map_entry_v6(test_thread_record().hosts, position, free_count);
    EXPECT_EQ(offset(position), 100);
    EXPECT_EQ(free_count, 1000);
    EXPECT_EQ(test_thread_record().hosts.addrs[0], sources[0].data());
}

} // namespace
