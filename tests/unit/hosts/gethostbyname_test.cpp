// The host lookup without a name server: numeric text answered at once, and every other
// name going to the search, which reaches no server and so falls back to the hosts
// file. The hosts file also lists the numeric-looking names, so a name that wrongly went
// to the search would be found there instead of refused.
#include "hosts_dir.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "platform/platform.h"
#include "platform/platform_test.h"
#include "query/query.h"
#include "support/support.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace dnsstub;

using hosts_testing::hosts_dir;

namespace {

// "family name [aliases] hex-address"
std::string describe(const dnsstub_hostent &e) {
    // Puts the whole entry into one line so that a case can compare it at once, as in "2/4
    // cafe.example [:beef:x] 09090902": family 2, length 4, the name, the aliases, then each
    // address after a space.
    std::string out =
        std::to_string(e.h_addrtype) + "/" + std::to_string(e.h_length) + " " + e.h_name + " [";
    for (char **a = e.h_aliases; *a != nullptr; ++a)
        out += (a == e.h_aliases ? "" : ",") + std::string(*a);
    out += "]";
    for (char **p = e.h_addr_list; *p != nullptr; ++p) {
        out += ' ';
        // Two hex digits and the terminator, with one byte spare.
        char part[4];
        for (int i = 0; i < e.h_length; ++i) {
            // The cast matters where char is signed: the byte 0xc0 would otherwise be widened to
            // ffffffc0 and no longer fit in `part`.
            std::snprintf(part, sizeof part, "%02x", static_cast<unsigned char>((*p)[i]));
            out += part;
        }
    }
    return out;
}

// The first line is the trap for names that must not be searched: if 1.2.3.4.5, 12345 or ::1
// reached the file, the lookup would return 09090901 instead of failing. The same line
// legitimately answers ::zz and "1.2.3.", which do count as names.
const char *const HOSTS = "9.9.9.1 1.2.3.4.5 12345 ::zz 1.2.3. ::1\n"
                          "9.9.9.2 cafe.example :beef:x\n"
                          "9.9.9.3 long.example\n"
                          "9.9.9.4 v4only\n"
                          "2001:db8::6 v6only\n";

// One name, with or without inet6, and the entry it must give in the form describe() writes.
struct lookup_case {
    const char *note;
    const char *name;
    bool inet6 = false;
    std::string found = {}; // empty: failure with `code`
    // The code expected on failure. Refused numeric text and names that are not listed both end
    // with the default.
    int code = WSAHOST_NOT_FOUND;
};

void PrintTo(const lookup_case &c, std::ostream *os) { *os << c.note; }

// What any name on the first hosts line gives: the entry carries the line's own first name and all
// its aliases, not the name that was asked for.
const std::string FIRST_LINE = "2/4 1.2.3.4.5 [12345,::zz,1.2.3.,::1] 09090901";
const std::string MAPPED_PREFIX = "00000000000000000000ffff";

// Numeric text is told from names by its characters, and the cases sit on either side of that
// line: 1.2.3.4.5 is refused but "1.2.3." is searched, and ::1 needs inet6 while ::zz is a name
// with or without it.
std::vector<lookup_case> lookup_cases() {
    return {
        {.note = "dotted IPv4 at once", .name = "192.0.2.1", .found = "2/4 192.0.2.1 [] c0000201"},
        {.note = "dotted IPv4 with inet6: mapped by the family-2 lookup",
         .name = "192.0.2.1",
         .inet6 = true,
         .found = "24/16 192.0.2.1 [] " + MAPPED_PREFIX + "c0000201"},
        {.note = "five parts are refused, not searched", .name = "1.2.3.4.5"},
        {.note = "digits without dots are refused, not searched", .name = "12345"},
        {.note = "a final dot makes it a name",
         .name = "1.2.3.",
         .found = "2/4 1.2.3.4.5 "
                  "[12345,::zz,1.2.3.,::1] "
                  "09090901"},
        {.note = "::1 with inet6",
         .name = "::1",
         .inet6 = true,
         .found = "24/16 ::1 [] 00000000000000000000000000000001"},
        {.note = "::1 without inet6 is refused, not searched", .name = "::1"},
        {.note = "colon first with a non-hex character: a name",
         .name = "::zz",
         .found = FIRST_LINE},
        {.note = "hex first but no colon: a name",
         .name = "cafe.example",
         .found = "2/4 cafe.example [:beef:x] 09090902"},
        {.note = "colon first with another character: a name",
         .name = ":beef:x",
         .found = "2/4 cafe.example [:beef:x] 09090902"},
        {.note = "inet6 prefers the IPv6 line",
         .name = "v6only",
         .inet6 = true,
         .found = "24/16 v6only [] 20010db8000000000000000000000006"},
        {.note = "inet6 maps an IPv4 line",
         .name = "v4only",
         .inet6 = true,
         .found = "24/16 v4only [] " + MAPPED_PREFIX + "09090904"},
        {.note = "without inet6 an IPv6 line is not returned", .name = "v6only"},
        {.note = "unknown name: not found", .name = "nowhere.example"},
        {.note = "empty name: not found", .name = ""},
        {.note = "null name: not found", .name = nullptr},
    };
}

class HostLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        // Written afresh for each test. Tests that need other lines call write again, and their
        // lines then take the place of these.
        dir.write(HOSTS);
    }
    void TearDown() override { testing_support::reset_library_state(); }
    hosts_dir dir;
};

// The parameter is added in a class of its own, so the TEST_F tests can use the same set-up
// without having one.
class HostLookupTable : public HostLookup, public ::testing::WithParamInterface<lookup_case> {};

TEST_P(HostLookupTable, Table) {
    const lookup_case &c = GetParam();
    SCOPED_TRACE(c.note);
    // Set before res_init, which is where the resolver picks up RES_OPTIONS.
    if (c.inet6) ::setenv("RES_OPTIONS", "inet6", 1);
    ASSERT_EQ(res_init(), 0);
    // A value neither outcome may leave: a found name must clear it to 0 and a failed lookup must
    // replace it with its own code.
    os_set_error(777);
    dnsstub_hostent *e = gethostbyname_nt(c.name);
    if (c.found.empty()) {
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(os_get_error(), c.code);
        return;
    }
    // The lookup returns the calling thread's entry itself, so the next lookup on this thread
    // overwrites it.
    ASSERT_EQ(e, &test_thread_record().hosts.entry);
    EXPECT_EQ(os_get_error(), 0);
    EXPECT_EQ(describe(*e), c.found);
}

// Each name runs as a separate test, with the library reset and the hosts file rewritten in
// between.
INSTANTIATE_TEST_SUITE_P(Names, HostLookupTable, ::testing::ValuesIn(lookup_cases()));

// 1025 bytes of name then the address: the numeric copy keeps its terminator and the
// mapped address starts past it.
TEST_F(HostLookup, NumericEntryWithInet6KeepsTheNameIntact) {
    ::setenv("RES_OPTIONS", "inet6", 1);
    ASSERT_EQ(res_init(), 0);
    dnsstub_hostent *e = gethostbyname_nt("10.1.2.3");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "10.1.2.3");
    ASSERT_NE(e->h_addr_list[0], nullptr);
    EXPECT_EQ(e->h_addr_list[1], nullptr);
    // NAME_TEXT_SIZE characters and a terminator are set aside for the name, however short it is.
    // An address placed any lower could overwrite the end of a name of full length.
    EXPECT_GE(e->h_addr_list[0], test_thread_record().hosts.text + NAME_TEXT_SIZE + 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->h_addr_list[0]) % 4, 0u);
}

TEST_F(HostLookup, DotlessNameIsReplacedThroughTheAliasFile) {
    // The first alias leads to a name in the hosts file. The second leads to an address the file
    // does not list, so an answer for it can only come from reading the target as numeric text.
    std::string aliases = testing_support::temp_file("short long.example\n"
                                                     "num 192.0.2.77\n");
    ::setenv("HOSTALIASES", aliases.c_str(), 1);
    ASSERT_EQ(res_init(), 0);
    // Asked in upper case although the alias file has "short", so the match must ignore case. The
    // entry shows the target's name and not the alias.
    dnsstub_hostent *e = gethostbyname_nt("SHORT");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(describe(*e), "2/4 long.example [] 09090903");
    e = gethostbyname_nt("num");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(describe(*e), "2/4 192.0.2.77 [] c000024d");
}

// The alias's target is itself a dotless alias: the search asks for the second target,
// but the hosts file is searched for the name the lookup itself took from the alias file.
TEST_F(HostLookup, HostsFileIsSearchedForTheAliasTheLookupTook) {
    // Both possible targets are listed with different addresses, so the result tells which one was
    // looked up: 09090905 for second, 09090906 for third.example.
    dir.write("9.9.9.5 second\n"
              "9.9.9.6 third.example\n");
    std::string aliases = testing_support::temp_file("first second\n"
                                                     "second third.example\n");
    ::setenv("HOSTALIASES", aliases.c_str(), 1);
    ASSERT_EQ(res_init(), 0);
    dnsstub_hostent *e = gethostbyname_nt("first");
    ASSERT_NE(e, nullptr) << os_get_error();
    EXPECT_EQ(describe(*e), "2/4 second [] 09090905");
}

// No hosts file is reported as -1, which a caller can tell from WSAHOST_NOT_FOUND, the code for a
// file that was read and does not list the name.
TEST_F(HostLookup, MissingHostsFileGivesMinusOne) {
    dir.remove();
    ASSERT_EQ(res_init(), 0);
    EXPECT_EQ(gethostbyname_nt("long.example"), nullptr);
    EXPECT_EQ(os_get_error(), -1);
}

TEST_F(HostLookup, FailedStartUpGivesMinusOne) {
    // Must be armed before the first lookup, which is what starts the network.
    os_test_fail_net_startup(10091);
    testing_support::event_recorder recorder;
    // Even numeric text, which needs no server, fails when start-up does.
    EXPECT_EQ(gethostbyname_nt("192.0.2.1"), nullptr);
    EXPECT_EQ(os_get_error(), -1);
    lookup_scope lookup;
    EXPECT_FALSE(lookup.started()) << "no context to hand down";
}

TEST_F(HostLookup, FirstLookupInitialisesTheResolver) {
    // Guards the test itself: with the bit already set, the check at the end would prove nothing.
    // For the same reason res_init is not called here.
    EXPECT_EQ(test_settings_copy().options & RESOPT_INIT, 0u);
    ASSERT_NE(gethostbyname_nt("192.0.2.1"), nullptr);
    EXPECT_NE(test_settings_copy().options & RESOPT_INIT, 0u);
}

TEST_F(HostLookup, SearchFailureIsTracedWithDebug) {
    ::setenv("RES_OPTIONS", "debug", 1);
    ASSERT_EQ(res_init(), 0);
    std::string out;
    {
        testing_support::stream_capture capture(1);
        EXPECT_EQ(gethostbyname_nt("nowhere.example"), nullptr);
        out = capture.text();
    }
    EXPECT_EQ(os_get_error(), WSAHOST_NOT_FOUND);
    // Searched for and not compared whole, because other trace lines may surround it.
    EXPECT_NE(out.find("res_search failed (-1)\n"), std::string::npos) << out;
}

// The caller hands back a name of the entry it holds; the lookup writes that entry.
struct reuse_case {
    // `first` fills the entry, then a string inside that entry is passed to a second lookup, whose
    // result must equal `found`.
    const char *note;
    const char *first;
    bool inet6;
    int alias; // -1: h_name, else the alias at this index
    std::string found;
};

TEST_F(HostLookup, NameFromThePreviousEntryIsLookedUpAsGiven) {
    // Numeric text longer than a numeric entry keeps: the leading zeros are allowed.
    const std::string long_numeric = std::string(1100, '0') + "1.2.3.4";
    // first.example stands ahead of cafe.example on purpose: reading that line into the entry
    // overwrites the text the second lookup was given. The numeric-looking names carry 9.9.9.x
    // addresses, so an answer from the file would differ from one read out of the text.
    dir.write("9.9.9.1 first.example\n"
              "9.9.9.2 cafe.example :beef:x\n"
              "9.9.9.4 10.20.30.40 numeric-named\n"
              "9.9.9.5 " +
              long_numeric + " long-numeric\n");
    // The long text has 1107 characters, the first 1100 of them zeros. The entry keeps 1025, which
    // are all zeros, yet the address must be 01020304. It therefore has to be read from the full
    // text and not from the shortened copy.
    const reuse_case cases[] = {
        {"h_name of a hosts-file answer: the line read first must not replace it", "cafe.example",
         false, -1, "2/4 cafe.example [:beef:x] 09090902"},
        {"an alias of a hosts-file answer", "cafe.example", false, 0,
         "2/4 cafe.example [:beef:x] 09090902"},
        {"a numeric h_name of a hosts-file line, copied over its own start", "numeric-named", false,
         -1, "2/4 10.20.30.40 [] 0a141e28"},
        {"the same with inet6", "numeric-named", true, -1,
         "24/16 10.20.30.40 [] " + MAPPED_PREFIX + "0a141e28"},
        {"numeric text too long for the lookup's copy, its first 1025 characters kept",
         "long-numeric", false, -1,
         "2/4 " + long_numeric.substr(0, NAME_TEXT_SIZE) + " [] 01020304"},
    };
    for (const reuse_case &c : cases) {
        SCOPED_TRACE(c.note);
        // Drops the options of the case before. The inet6 case is followed by one that expects a
        // 2/4 entry, so the setting must not carry over.
        testing_support::reset_library_state();
        if (c.inet6) ::setenv("RES_OPTIONS", "inet6", 1);
        ASSERT_EQ(res_init(), 0);
        dnsstub_hostent *e = gethostbyname_nt(c.first);
        ASSERT_NE(e, nullptr) << os_get_error();
        // Deliberately not copied: the pointer leads into the very entry the next call writes.
        const char *again = c.alias < 0 ? e->h_name : e->h_aliases[c.alias];
        ASSERT_NE(again, nullptr);
        e = gethostbyname_nt(again);
        ASSERT_NE(e, nullptr) << os_get_error();
        EXPECT_EQ(describe(*e), c.found);
    }
}

// A search that fails before any exchange (a name too long to send) keeps its own code:
// the no-server state of an earlier lookup must not send it to the hosts file.
TEST_F(HostLookup, EarlierExchangeCodeDoesNotLeadToTheHostsFile) {
    ASSERT_EQ(res_init(), 0);
    ASSERT_EQ(gethostbyname_nt("nowhere.example"), nullptr);
    // Confirms the leftover this test is about. Without the refused connection on record, the
    // second lookup would have nothing to be misled by.
    ASSERT_EQ(report_current_search(test_lookup_context().report).exchange_code, WSAECONNREFUSED);
    std::string long_name(1030, 'a');
    // The dot keeps the name from being treated as a dotless one, which would go through the alias
    // file first.
    long_name[5] = '.';
    EXPECT_EQ(gethostbyname_nt(long_name.c_str()), nullptr);
    // The hosts file does not list this name, so falling back to it would have ended in
    // WSAHOST_NOT_FOUND instead.
    EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
}

} // namespace
