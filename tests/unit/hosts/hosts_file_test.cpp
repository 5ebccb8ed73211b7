// The hosts file: the line rules as hosts_next_entry reads them, and the search, over
// temporary files selected through windir.
#include "hosts_dir.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace dnsstub;

using hosts_testing::hosts_dir;

namespace {

// "family name [alias,alias] address", the address dotted for family 2, hex for 24.
std::string describe(const dnsstub_hostent &e) {
    // Puts a whole entry into one string so that a table row can state all it expects in a single
    // comparison. The entry must have an address, because the first one is read without a check.
    std::string out = std::to_string(e.h_addrtype) + " " + e.h_name + " [";
    for (char **a = e.h_aliases; *a != nullptr; ++a)
        out += (a == e.h_aliases ? "" : ",") + std::string(*a);
    out += "] ";
    // Read as unsigned, so that a byte such as 200 prints as 200 and not as a negative number or a
    // sign-extended one.
    const auto *b = reinterpret_cast<const unsigned char *>(e.h_addr_list[0]);
    // The longest piece is ".255", five bytes with its terminator.
    char part[8];
    for (int i = 0; i < e.h_length; ++i) {
        if (e.h_addrtype == 2)
            std::snprintf(part, sizeof part, i == 0 ? "%u" : ".%u", b[i]);
        else
            std::snprintf(part, sizeof part, "%02x", b[i]);
        out += part;
    }
    // The two suffixes appear only when an entry breaks the rule of one address of 4 or 16 bytes.
    // No expected string contains them, so each comparison checks that rule as well.
    if (e.h_addr_list[1] != nullptr) out += " +more";
    if (e.h_length != (e.h_addrtype == 2 ? 4 : 16)) out += " (bad length)";
    return out;
}

// The 16 bytes of ::1 in the form describe gives them, two hex digits a byte.
const std::string V6_LOOPBACK = "00000000000000000000000000000001";

// Each alias brings its own leading space, so the result can follow the official name directly:
// many_aliases(2) is " a1 a2".
std::string many_aliases(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += " a" + std::to_string(i);
    return out;
}

// The same names as many_aliases, but joined the way describe joins them: alias_list(3) is
// "a1,a2,a3".
std::string alias_list(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += (i == 1 ? "a" : ",a") + std::to_string(i);
    return out;
}

// A line of exactly `length` characters before its line feed.
std::string line_of(int length) {
    // The address and its space are 9 characters, so line_of(8190) has a name of 8181. A length
    // below 9 would wrap the unsigned subtraction.
    std::string head = "10.0.0.1 ";
    return head + std::string(static_cast<std::size_t>(length) - head.size(), 'n') + "\n";
}

// One file and the entries it must yield, in order and in the form of describe. An empty list
// means that the reader goes straight to the end of the file.
struct read_case {
    const char *note;
    std::string file;
    bool inet6 = false;
    std::vector<std::string> entries = {};
};

// googletest finds this through the argument's namespace and prints the note in place of the raw
// bytes of the row.
void PrintTo(const read_case &c, std::ostream *os) { *os << c.note; }

// The last rows turn on a piece of at most 8191 characters. line_of(8191) fills a piece without
// its line feed, so that piece is ignored and the leftover line feed reads as an empty line. In
// the last row, 14 characters and 8177 of "x" also make 8191, so the text after them starts a new
// piece and parses as a line.
std::vector<read_case> read_cases() {
    return {
        {.note = "address, name, alias and a trailing comment",
         .file = "1.2.3.4 alpha beta # the first host\n",
         .entries = {"2 alpha [beta] 1.2.3.4"}},
        {.note = "comment lines and empty lines yield nothing",
         .file = "# 1.2.3.4 alpha\n\n#\n",
         .entries = {}},
        {.note = "a line beginning with a blank never yields an entry",
         .file = " 1.2.3.4 alpha\n\t1.2.3.5 beta\n5.6.7.8 gamma\n",
         .entries = {"2 gamma [] 5.6.7.8"}},
        {.note = "an address alone is ignored", .file = "1.2.3.4\n", .entries = {}},
        {.note = "a last line without line feed or # is ignored",
         .file = "1.2.3.4 alpha\n5.6.7.8 beta",
         .entries = {"2 alpha [] 1.2.3.4"}},
        {.note = "a last line without line feed but with # counts",
         .file = "5.6.7.8 beta#x",
         .entries = {"2 beta [] 5.6.7.8"}},
        {.note = "blanks only after the address: empty official name",
         .file = "1.2.3.4 \t \n",
         .entries = {"2  [] 1.2.3.4"}},
        {.note = "runs of spaces and tabs separate fields",
         .file = "1.2.3.4\t \talpha\t\tbeta  gamma \n",
         .entries = {"2 alpha [beta,gamma] 1.2.3.4"}},
        {.note = "carriage return before the line feed is dropped",
         .file = "1.2.3.4 alpha beta\r\n",
         .entries = {"2 alpha [beta] 1.2.3.4"}},
        {.note = "IPv6 line without inet6 is family 24",
         .file = "::1 localhost\n",
         .entries = {"24 localhost [] " + V6_LOOPBACK}},
        {.note = "IPv6 line with inet6 is family 24",
         .file = "::1 localhost\n",
         .inet6 = true,
         .entries = {"24 localhost [] " + V6_LOOPBACK}},
        {.note = "IPv4 line with inet6 becomes IPv4-mapped",
         .file = "1.2.3.4 alpha\n",
         .inet6 = true,
         .entries = {"24 alpha [] 00000000000000000000ffff01020304"}},
        {.note = "addresses that do not parse skip the line",
         .file = "1.2.3.256 a\n1.2.3 b\nhost c\n::g d\n9.9.9.9 ok\n",
         .entries = {"2 ok [] 9.9.9.9"}},
        {.note = "40 aliases: the first 34 listed",
         .file = "1.2.3.4 alpha" + many_aliases(40) + "\n",
         .entries = {"2 alpha [" + alias_list(34) + "] 1.2.3.4"}},
        {.note = "8191 characters with the line feed: read whole",
         .file = line_of(8190),
         .entries = {"2 " + std::string(8190 - 9, 'n') + " [] 10.0.0.1"}},
        {.note = "8192 with the line feed: the piece without it is ignored",
         .file = line_of(8191) + "5.6.7.8 next\n",
         .entries = {"2 next [] 5.6.7.8"}},
        {.note = "the rest of a long line is a line of its own",
         .file = "1.2.3.4 first " + std::string(8191 - 14, 'x') + "5.6.7.8 second\n",
         .entries = {"2 second [] 5.6.7.8"}},
    };
}

// The directory is a member, so it exists before SetUp runs and goes only after TearDown. Each
// test gets a fresh fixture, and with it an empty directory and a forgotten hosts path.
class HostsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        // The options are assigned whole, without RESOPT_INET6, so a row that turns it on does not
        // affect later ones.
        test_change_settings(
            [&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS; });
    }
    void TearDown() override { testing_support::reset_library_state(); }
    hosts_dir dir;
};

// Adding the parameter interface to the plain fixture lets the tables and the single tests share
// one setup.
class HostsFileLines : public HostsFile, public ::testing::WithParamInterface<read_case> {};

TEST_P(HostsFileLines, Table) {
    const read_case &c = GetParam();
    SCOPED_TRACE(c.note);
    // The flag is added to the options from SetUp, so the others stay set.
    if (c.inet6) test_change_settings([](resolver_record &rs) { rs.options |= RESOPT_INET6; });
    dir.write(c.file);
    hosts_open(test_thread_record().hosts);
    std::vector<std::string> entries;
    // Each entry is turned into a string before the next call, because all calls work on the same
    // host record.
    while (dnsstub_hostent *e =
               hosts_next_entry(test_thread_record().hosts, test_lookup_context().config.options)) {
        // Success must leave the error at 0, so that the code after the loop can only come from
        // the call that ended it.
        EXPECT_EQ(os_get_error(), 0);
        entries.push_back(describe(*e));
        // No row expects more than one entry. The limit makes a reader that never reaches the end
        // fail here instead of looping on.
        ASSERT_LT(entries.size(), 10u);
    }
    // The end of a file that could be read gives WSAHOST_NOT_FOUND, while a file that could not be
    // opened gives -1, as MissingFileGivesMinusOne shows.
    EXPECT_EQ(os_get_error(), WSAHOST_NOT_FOUND);
    hosts_close(test_thread_record().hosts);
    EXPECT_EQ(entries, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Lines, HostsFileLines, ::testing::ValuesIn(read_cases()));

// The family is the one the caller asks for, 2 for IPv4 and 24 for IPv6, and need not be that of
// the line that names the host.
struct find_case {
    const char *note;
    std::string file;
    const char *name;
    int family = 2;
    bool inet6 = false;
    std::string found = {}; // empty: not found, WSAHOST_NOT_FOUND
};

void PrintTo(const find_case &c, std::ostream *os) { *os << c.note; }

// One file serves most rows: "alpha" is the name on one line and an alias on the next, "Gamma" has
// a capital, and "six" has only an IPv6 address.
const std::string FILE_ABC = "# test hosts\n"
                             "1.2.3.4 alpha beta # first\n"
                             "5.6.7.8 Gamma alpha\n"
                             "::1 six\n";

// Without inet6, a line answers only for its own family. With it, an IPv4 line becomes family 24,
// so "beta" is found for 24 and no longer for 2. The alias rows show that the limit of 34 applies
// to the search too: "a34" matches, while "a35" is dropped before names are compared.
std::vector<find_case> find_cases() {
    return {
        {.note = "alias in capitals",
         .file = FILE_ABC,
         .name = "BETA",
         .found = "2 alpha [beta] 1.2.3.4"},
        {.note = "official name in other case",
         .file = FILE_ABC,
         .name = "gamma",
         .found = "2 Gamma [alpha] 5.6.7.8"},
        {.note = "of two lines naming the host, the earlier wins",
         .file = FILE_ABC,
         .name = "alpha",
         .found = "2 alpha [beta] 1.2.3.4"},
        {.note = "a trailing dot does not match", .file = FILE_ABC, .name = "alpha."},
        {.note = "a prefix does not match", .file = FILE_ABC, .name = "alph"},
        {.note = "an address is no name", .file = FILE_ABC, .name = "1.2.3.4"},
        {.note = "IPv6 line for family 24",
         .file = FILE_ABC,
         .name = "six",
         .family = 24,
         .found = "24 six [] " + V6_LOOPBACK},
        {.note = "IPv6 line never for family 2", .file = FILE_ABC, .name = "six"},
        {.note = "IPv4 line never for family 24 without inet6",
         .file = FILE_ABC,
         .name = "alpha",
         .family = 24},
        {.note = "inet6: IPv4 line mapped for family 24",
         .file = FILE_ABC,
         .name = "beta",
         .family = 24,
         .inet6 = true,
         .found = "24 alpha [beta] 00000000000000000000ffff01020304"},
        {.note = "inet6: a family-2 search never matches",
         .file = FILE_ABC,
         .name = "beta",
         .inet6 = true},
        {.note = "the 34th alias matches",
         .file = "1.2.3.4 alpha" + many_aliases(40) + "\n",
         .name = "a34",
         .found = "2 alpha [" + alias_list(34) + "] 1.2.3.4"},
        {.note = "the 35th alias does not",
         .file = "1.2.3.4 alpha" + many_aliases(40) + "\n",
         .name = "a35"},
        {.note = "an empty file", .file = "", .name = "alpha"},
    };
}

class HostsFileFind : public HostsFile, public ::testing::WithParamInterface<find_case> {};

TEST_P(HostsFileFind, Table) {
    const find_case &c = GetParam();
    SCOPED_TRACE(c.note);
    if (c.inet6) test_change_settings([](resolver_record &rs) { rs.options |= RESOPT_INET6; });
    dir.write(c.file);
    // There is no hosts_open before this, since the search opens the file itself.
    dnsstub_hostent *e = hosts_find_name(test_thread_record().hosts,
                                         test_lookup_context().config.options, c.name, c.family);
    // A row without an expected entry ends here, because describe below would follow a null
    // pointer.
    if (c.found.empty()) {
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(os_get_error(), WSAHOST_NOT_FOUND);
        return;
    }
    // The result is the thread's own record and not a copy, so it holds only until the next call
    // that fills that record.
    ASSERT_EQ(e, &test_thread_record().hosts.entry);
    EXPECT_EQ(os_get_error(), 0);
    EXPECT_EQ(describe(*e), c.found);
}

INSTANTIATE_TEST_SUITE_P(Searches, HostsFileFind, ::testing::ValuesIn(find_cases()));

TEST_F(HostsFile, MissingFileGivesMinusOne) {
    dir.remove();
    EXPECT_EQ(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
    EXPECT_EQ(os_get_error(), -1);
    // The line reader is called without hosts_open and must report the same -1 as the search, not
    // the code for the end of a file.
    EXPECT_EQ(hosts_next_entry(test_thread_record().hosts, test_lookup_context().config.options),
              nullptr);
    EXPECT_EQ(os_get_error(), -1);
}

#ifndef _WIN32
// What the hosts path names is not a file that ends: the search, the line reader and the
// lookup that falls back to the file fail as they do when it is missing, at once and
// without a report.
TEST_F(HostsFile, PathNamingNoRegularFileFailsLikeAMissingFile) {
    struct row {
        const char *note;
        // Creates the object at the path and tells whether that worked. The lambdas below capture
        // nothing, so they convert to this plain function pointer.
        bool (*make)(const std::string &path);
    };
    const row rows[] = {
        {"a FIFO nobody writes",
         [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"a link to /dev/zero",
         [](const std::string &p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
        {"a directory", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // The path must be free, as all three calls fail on a name that exists. This also removes
        // the object left by the row before; for the link, only the link goes and not its target.
        dir.remove();
        ASSERT_TRUE(r.make(dir.file()));
        // A plain open of a FIFO waits for a writer, and /dev/zero has neither an end nor a line
        // feed, so a reader that took them for files would hang. The time limit turns that into a
        // failed check.
        const auto got = testing_support::run_bounded(5, [] {
            testing_support::event_recorder recorder;
            // Each outcome is followed at once by its error code, because the next call overwrites
            // it. The steps add up to one string that is compared as a whole after the run.
            std::string out = hosts_find_name(test_thread_record().hosts,
                                              test_lookup_context().config.options, "alpha", 2)
                                  ? "found"
                                  : "none";
            out += " " + std::to_string(os_get_error());
            out +=
                hosts_next_entry(test_thread_record().hosts, test_lookup_context().config.options)
                    ? ", an entry"
                    : ", no entry";
            out += " " + std::to_string(os_get_error());
            ::res_init();
            // The lookup finds no answer elsewhere and falls back to the file, so its error is the
            // -1 of the file and not a plain "not found".
            out += gethostbyname_nt("alpha.example") ? ", looked up" : ", not looked up";
            out += " " + std::to_string(os_get_error());
            return out + ", " + std::to_string(recorder.events.size()) + " reports";
        });
        ASSERT_TRUE(got.has_value()) << "the hosts file road did not return";
        EXPECT_EQ(*got, "none -1, no entry -1, not looked up -1, 0 reports");
    }
}
#endif

#ifndef _WIN32
// A hosts file is read up to 64 MiB: a sparse file of many terabytes, which would take
// hours to read, ends the search at the bound with one warning, and a name listed
// before the bound is still found.
TEST_F(HostsFile, ReadStopsAtItsBound) {
    // 64 times 1048576 is 67108864, the number that the warning text below spells out.
    constexpr long long BOUND = 64LL << 20;
    struct row {
        const char *note;
        long long size;    // the file's size, mostly a hole of zero bytes
        // Zero means that no second line is written and the file lists only alpha.
        long long line_at; // where "\n5.6.7.8 gamma\n" is written
        const char *name;
        bool found;
        std::size_t warnings;
    };
    // The first row finds its name before it reaches the hole, so the bound plays no part and
    // there is no warning. The gamma line is 15 bytes long: at 64 before the bound it ends in
    // time, and at 64 after it is never reached. The extra 4096 bytes make sure that the file
    // really goes on past the bound in both rows.
    const row rows[] = {
        {"15 TiB, the name in the first line", 15LL << 40, 0, "alpha", true, 0},
        {"15 TiB, a name it does not list", 15LL << 40, 0, "beta", false, 1},
        {"a name just before the bound", BOUND + 4096, BOUND - 64, "gamma", true, 0},
        {"a name just after the bound", BOUND + 4096, BOUND + 64, "gamma", false, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        // Writing the file anew also cuts off the hole and the gamma line of the row before.
        dir.write("1.2.3.4 alpha\n");
        // The leading line feed ends the run of zero bytes from the hole, so that the address
        // stands at the start of a line.
        const std::string gamma = "\n5.6.7.8 gamma\n";
        // Opened without truncation, so the alpha line just written stays at the front.
        int fd = ::open(dir.file().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (r.line_at > 0) {
            ASSERT_EQ(::pwrite(fd, gamma.data(), gamma.size(), r.line_at),
                      static_cast<ssize_t>(gamma.size()));
        }
        // Stretches the file to its full size without storing the bytes between, which read as
        // zeros.
        ASSERT_EQ(::ftruncate(fd, r.size), 0) << "a sparse file";
        ::close(fd);
        const auto got = testing_support::run_bounded(20, [&r] {
            testing_support::event_recorder recorder;
            dnsstub_hostent *e = hosts_find_name(test_thread_record().hosts,
                                                 test_lookup_context().config.options, r.name, 2);
            // An entry is described inside the bounded run, and the events follow it in the same
            // string, so the checks need nothing but the returned text.
            std::string out = e ? describe(*e) : "none";
            for (const auto &event : recorder.events)
                out += "; " + std::to_string(event.type) + " " + event.text;
            return out;
        });
        ASSERT_TRUE(got.has_value()) << "the search did not end";
        // None of the names or addresses contains "none", so its absence means that an entry was
        // found.
        EXPECT_EQ(got->find("none") == std::string::npos, r.found) << *got;
        // The leading 2 is the event type that the loop above puts before each text.
        const std::string warning = "; 2 hosts file longer than 67108864 bytes: read no further";
        EXPECT_EQ(got->find(warning) != std::string::npos, r.warnings == 1) << *got;
    }
}
#endif

TEST_F(HostsFile, EverySearchReadsTheFileAfresh) {
    dir.write("1.2.3.4 alpha\n");
    ASSERT_NE(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
    // Same path, new contents: a search that kept the old stream or its entries would still find
    // alpha and miss beta.
    dir.write("5.6.7.8 beta\n");
    EXPECT_EQ(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
    dnsstub_hostent *e = hosts_find_name(test_thread_record().hosts,
                                         test_lookup_context().config.options, "beta", 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(describe(*e), "2 beta [] 5.6.7.8");
}

TEST_F(HostsFile, OpenAgainStartsFromTheTop) {
    dir.write("1.2.3.4 alpha\n5.6.7.8 beta\n");
    hosts_open(test_thread_record().hosts);
    // Takes the alpha line, so that without a return to the top the next entry would be beta.
    ASSERT_NE(hosts_next_entry(test_thread_record().hosts, test_lookup_context().config.options),
              nullptr);
    hosts_open(test_thread_record().hosts);
    dnsstub_hostent *e =
        hosts_next_entry(test_thread_record().hosts, test_lookup_context().config.options);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->h_name, "alpha");
    hosts_close(test_thread_record().hosts);
}

// The path is expanded once per process: a later change of windir is not seen.
TEST_F(HostsFile, PathIsExpandedOnce) {
    dir.write("1.2.3.4 alpha\n");
    ASSERT_NE(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
    // At the end of the test this object goes before the fixture's directory, so the two put
    // windir back in reverse order and the value from before the test is what remains.
    hosts_dir other; // sets windir anew and forgets the path
    other.write("5.6.7.8 beta\n");
    ASSERT_NE(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "beta", 2),
              nullptr);
    ::setenv("windir", dir.root().c_str(), 1);
    // windir names the first directory again, but nothing has made the library forget its path, so
    // the search must still read the file of the second.
    EXPECT_NE(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "beta", 2),
              nullptr)
        << "the path of the first expansion stays";
    EXPECT_EQ(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
}

TEST_F(HostsFile, PathThatDoesNotFitIsLoggedOnceAndFailsEverySearch) {
    // Has to exist before the first search, since the failure is reported only at the first
    // expansion.
    testing_support::event_recorder recorder;
    ::setenv("windir", std::string(300, 'w').c_str(), 1);
    // The new windir counts only once the old path is forgotten; an already expanded path would be
    // used again and nothing would fail.
    hosts_close(test_thread_record().hosts);
    hosts_test_reset_paths();
    EXPECT_EQ(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
    EXPECT_EQ(os_get_error(), -1);
    // The second search fails in the same way but adds no event, which the count of one below
    // confirms.
    EXPECT_EQ(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                              "alpha", 2),
              nullptr);
    EXPECT_EQ(os_get_error(), -1);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].type, OS_EVENT_ERROR);
    EXPECT_EQ(recorder.events[0].id, 0xC0000001u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the error code after it open.
    EXPECT_EQ(recorder.events[0].text.rfind("ExpandEnvironmentStrings(_PATH_HOSTS) failed: "
                                            "error code = ",
                                            0),
              0u)
        << recorder.events[0].text;
}

// A process started with a bare environment, or with a relative windir, must not take a
// hosts file from its current directory: one planted there is never read.
TEST(HostsFilePath, NeverRelativeToTheCurrentDirectory) {
    namespace fs = std::filesystem;
    // The current directory belongs to the whole process, so it is kept here and put back at the
    // end for the tests that follow.
    const fs::path before = fs::current_path();
    hosts_dir scratch; // a fresh directory to work in; its own windir is replaced below
    // The planted trees are made below the scratch directory and are removed together with it.
    fs::current_path(scratch.root());
    // Builds the tree that a windir would have, with a single host in it, so finding that name
    // proves that a planted file was read.
    auto plant = [](const fs::path &windir) {
        fs::create_directories(windir / "SYSTEM32" / "DRIVERS" / "ETC");
        std::FILE *f =
            std::fopen((windir / "SYSTEM32" / "DRIVERS" / "ETC" / "HOSTS").string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("10.6.6.6 planted\n", f);
        std::fclose(f);
    };
    // The first two rows reach this same tree, once by its full path and once by its relative one.
    // The first shows that the file is readable, so a miss in the second can only come from the
    // path being relative.
    plant("planted");
    plant("%windir%"); // what Win32 leaves of the template without windir
    struct row {
        const char *windir; // null: unset
        bool found;
        const char *note;
    };
    // The row keeps only a pointer to these characters, so the string has to outlive the table.
    const std::string absolute = (fs::current_path() / "planted").string();
    std::vector<row> rows = {
        {absolute.c_str(), true, "an absolute windir: the file is read"},
        {"planted", false, "a relative windir"},
    };
#ifdef _WIN32
    // With the variable unset, the template stays a relative path that begins with the literal
    // %windir%, which is why a tree of that name was planted.
    rows.push_back({nullptr, false, "windir unset: %windir% stays as typed"});
#endif
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        if (r.windir)
            ::setenv("windir", r.windir, 1);
        else
            ::unsetenv("windir");
        // Without this, the absolute path expanded for the first row would serve the later ones as
        // well, and they would find the host.
        hosts_close(test_thread_record().hosts);
        hosts_test_reset_paths();
        EXPECT_EQ(hosts_find_name(test_thread_record().hosts, test_lookup_context().config.options,
                                  "planted", 2) != nullptr,
                  r.found);
        hosts_close(test_thread_record().hosts);
    }
    // Done before the scratch directory is destroyed, as Windows does not remove a directory that
    // is some process's current one.
    fs::current_path(before);
}

} // namespace
