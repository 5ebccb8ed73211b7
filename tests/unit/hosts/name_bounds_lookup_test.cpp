// The bound table through the exported lookup, with no name server: a name that encodes
// is sent nowhere and found in the hosts file, one that does not is refused with 11003
// before anything is sent, although the hosts file lists it too. The name comes in a heap
// block that ends at its NUL, directly and as the target of a host alias; the query
// buffer it is built in lies on res_query's stack, which the sanitizer build guards.
#include "hosts_dir.h"
#include "unit/wire/name_bounds_cases.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace dnsstub;

using hosts_testing::hosts_dir;
using name_bounds::bound_case;
using name_bounds::exact_text;

namespace {

constexpr int ALIAS_LINE_CHARS = 1022; // what a line of the alias file holds before its LF

// Found names at 10.0.0.i, refused ones at 10.1.0.i: a refused name found in the file
// went to the hosts file instead of failing.
std::string hosts_lines(const std::vector<bound_case> &cases) {
    std::string file;
    for (std::size_t i = 0; i < cases.size(); ++i)
        file += (cases[i].wire.empty() ? "10.1.0." : "10.0.0.") + std::to_string(i) + " " +
                cases[i].text + "\n";
    return file;
}

std::string alias_of(std::size_t i) { return "bound" + std::to_string(i); }

class LookupBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        dir.write(hosts_lines(cases));
    }
    void TearDown() override { testing_support::reset_library_state(); }

    void expect_lookup(const char *name, std::size_t i) {
        const bound_case &c = cases[i];
        auto text = exact_text(name);
        os_set_error(777);
        dnsstub_hostent *e = gethostbyname_nt(text.get());
        if (c.wire.empty()) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
            return;
        }
        ASSERT_EQ(e, &test_thread_record().hosts.entry) << "code " << os_get_error();
        EXPECT_EQ(e->h_name, c.text);
        const std::uint8_t want[4] = {10, 0, 0, static_cast<std::uint8_t>(i)};
        EXPECT_EQ(std::memcmp(e->h_addr_list[0], want, 4), 0);
    }

    const std::vector<bound_case> cases = name_bounds::cases();
    hosts_dir dir;
};

TEST_F(LookupBounds, CallersName) {
    ASSERT_EQ(res_init(), 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].note);
        expect_lookup(cases[i].text.c_str(), i);
    }
}

TEST_F(LookupBounds, AliasTarget) {
    std::string aliases;
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string line = alias_of(i) + " " + cases[i].text;
        if (line.size() > ALIAS_LINE_CHARS) continue;
        aliases += line + "\n";
        listed.push_back(i);
    }
    const std::string path = testing_support::temp_file(aliases);
    ::setenv("HOSTALIASES", path.c_str(), 1);
    ASSERT_EQ(res_init(), 0);
    for (std::size_t i : listed) {
        SCOPED_TRACE(cases[i].note);
        expect_lookup(alias_of(i).c_str(), i);
    }
}

} // namespace
