// Dumps of messages that dnspython built, compared with the text expected from dnspython's
// own reading of the same bytes (crosscheck_gen.py): owner names, TTLs, classes, types and
// the data of A, AAAA, NS, CNAME, PTR, MX, TXT, SOA and SRV records, with compression.
#include "debug/debug.h"
#include "unit/debug/dump_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dnsstub;

namespace {

struct crosscheck_case {
    int number;
    std::vector<std::uint8_t> wire;
    std::string text;
};

const crosscheck_case cases[] = {
#include "unit/debug/crosscheck_cases.inc"
};

TEST(CrossCheck, DumpsAgreeWithDnspython) {
    for (const crosscheck_case &c : cases) {
        SCOPED_TRACE("generated message " + std::to_string(c.number));
        debug_testing::exact_buffer buffer(c.wire, c.wire.size());
        std::string text = debug_testing::capture(
            [&](std::FILE *stream) { print_message(buffer.data(), buffer.length(), stream); });
        EXPECT_EQ(text, c.text);
    }
}

} // namespace
