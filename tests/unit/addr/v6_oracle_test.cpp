// IPv6 texts checked against the bytes Python's ipaddress module reads from them; the
// rows come from gen_v6_oracle.py (rerun it after changing the set).
#include "addr/addr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using namespace dnsstub;

namespace {

struct oracle_row {
    const char *text;
    bool valid;
    std::array<std::uint8_t, 16> bytes;
};

constexpr oracle_row ORACLE_ROWS[] = {
#include "v6_oracle_cases.inc"
};

TEST(AddrV6Oracle, BytesMatchAndTextReadsBack) {
    int valid_rows = 0;
    for (const oracle_row &row : ORACLE_ROWS) {
        SCOPED_TRACE(row.text);
        std::array<std::uint8_t, 16> got;
        got.fill(0xAB);
        const int r = addr_pton6(row.text, got.data());
        if (!row.valid) {
            EXPECT_EQ(r, 0);
            continue;
        }
        ++valid_rows;
        ASSERT_EQ(r, 1);
        EXPECT_EQ(got, row.bytes);

        char text[ADDR_V6_TEXT_SIZE];
        ASSERT_NE(addr_ntop(ADDR_FAMILY_V6, row.bytes.data(), text, sizeof text), nullptr);
        std::array<std::uint8_t, 16> back{};
        ASSERT_EQ(addr_pton6(text, back.data()), 1) << text;
        EXPECT_EQ(back, row.bytes) << text;
    }
    EXPECT_GT(valid_rows, 100) << "the fixture lost its rows";
}

} // namespace
