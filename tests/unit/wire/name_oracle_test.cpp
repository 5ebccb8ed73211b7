// Name texts checked against the wire forms that a plain Python reading of the rules and
// dnspython's parser give them; the rows come from gen_name_oracle.py (rerun it after
// changing the set). Each text is encoded into a heap block of exactly the room it is
// given, at the size it needs and one byte less.
#include "unit/wire/name_bounds_cases.h"

#include "platform/platform.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace dnsstub;

namespace {

struct oracle_row {
    const char *text;
    int length; // -1: refused
    std::uint64_t hash;
    bool dnspython;
};

constexpr oracle_row ORACLE_ROWS[] = {
#include "name_oracle_cases.inc"
};

std::uint64_t fnv1a(const std::uint8_t *p, int n) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

int text_to_wire(const char *text, int outsize, std::uint64_t &hash) {
    auto copy = name_bounds::exact_text(text);
    auto out = name_bounds::exact_block(outsize);
    const int r = name_text_to_wire(copy.get(), out.get(), outsize);
    hash = r > 0 ? fnv1a(out.get(), r) : 0;
    return r;
}

int compress(const char *text, int dstsize, std::uint64_t &hash) {
    auto copy = name_bounds::exact_text(text);
    auto dst = name_bounds::exact_block(dstsize);
    const int r = name_compress(copy.get(), dst.get(), dstsize);
    hash = r > 0 ? fnv1a(dst.get(), r) : 0;
    return r;
}

TEST(NameOracle, WireFormsMatch) {
    int accepted = 0, refused = 0, vouched = 0;
    for (const oracle_row &row : ORACLE_ROWS) {
        SCOPED_TRACE(row.text);
        vouched += row.dnspython;
        std::uint64_t hash = 0;
        if (row.length < 0) {
            ++refused;
            os_set_error(0);
            EXPECT_EQ(text_to_wire(row.text, NAME_WIRE_MAX, hash), -1);
            EXPECT_EQ(os_get_error(), WSAEMSGSIZE);
            EXPECT_EQ(compress(row.text, NAME_WIRE_MAX + 1, hash), -1);
            continue;
        }
        ++accepted;
        EXPECT_EQ(text_to_wire(row.text, NAME_WIRE_MAX, hash), row.length);
        EXPECT_EQ(hash, row.hash);
        EXPECT_EQ(text_to_wire(row.text, row.length, hash), row.length);
        EXPECT_EQ(text_to_wire(row.text, row.length - 1, hash), -1);
        EXPECT_EQ(compress(row.text, row.length + 1, hash), row.length);
        EXPECT_EQ(hash, row.hash);
        EXPECT_EQ(compress(row.text, row.length, hash), -1);
    }
    EXPECT_GT(accepted, 500) << "the fixture lost its rows";
    EXPECT_GT(refused, 300);
    EXPECT_GT(vouched, 700);
}

} // namespace
