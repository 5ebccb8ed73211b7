/*
 * Checks how record type and class numbers become text. Tables of numbers and expected texts drive
 * `type_name` and `class_name`, which return a constant mnemonic on a hit and write the decimal
 * number into the caller's buffer on a miss. Further tests pin the order and uniqueness of the
 * rows in `RR_TYPES`, and run `mnemonic_lookup` over a small table made here to fix what it does
 * with duplicates and with the end row.
 */
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "wire/rr_types.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

using namespace dnsstub;

namespace {

// `text` is the whole expected result: the mnemonic for a hit, the decimal digits for a miss.
// `note` goes into the failure trace.
struct mnemonic_case {
    int number;
    const char *text;
    const char *note;
};

TEST(Mnemonics, TypeNames) {
    const mnemonic_case cases[] = {
        {1, "A", "first row"},
        {23, "NSAP_PTR", "written with an underscore"},
        {28, "AAAA", "IPv6 address"},
        {34, "ATMA", "last of the contiguous run"},
        {35, "NAPTR", "stands after UINFO, UID, GID"},
        {100, "UINFO", ""},
        {101, "UID", ""},
        {102, "GID", ""},
        {251, "IXFR", ""},
        {254, "MAILA", ""},
        {255, "ANY", "last row"},
        {0, "0", "no row for 0: the end row's number is not a match"},
        {36, "36", "gap after NAPTR"},
        {99, "99", "gap before UINFO"},
        {103, "103", "gap after GID"},
        {250, "250", "gap before IXFR"},
        {256, "256", "beyond 8 bits"},
        {65535, "65535", "largest 16-bit type"},
        {-1, "-1", "a negative number prints signed"},
    };
    for (const mnemonic_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.note);
        char spare[NUMBER_TEXT_SIZE];
        EXPECT_STREQ(type_name(c.number, spare), c.text);
    }
}

TEST(Mnemonics, ClassNames) {
    const mnemonic_case cases[] = {
        {1, "IN", ""},    {2, "2", "CSNET has no row"},    {3, "CHAOS", ""},
        {4, "HS", ""},    {254, "254", "NONE has no row"}, {255, "ANY", ""},
        {0, "0", "miss"}, {65535, "65535", "miss"},
    };
    for (const mnemonic_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.note);
        char spare[NUMBER_TEXT_SIZE];
        EXPECT_STREQ(class_name(c.number, spare), c.text);
    }
}

TEST(Mnemonics, TableShapeAndOrder) {
    // A duplicate number or mnemonic would shadow a later row; the out-of-sequence rows
    // keep their places (IXFR after ATMA, NAPTR after GID).
    std::set<int> seen;
    std::set<std::string> names;
    for (const rr_descriptor &row : RR_TYPES) {
        EXPECT_TRUE(seen.insert(row.type).second) << "duplicate type " << row.type;
        EXPECT_TRUE(names.insert(row.mnemonic).second) << "duplicate mnemonic " << row.mnemonic;
        // Compares addresses, so the search must land on this very row; an earlier row with the
        // same number would be found instead.
        EXPECT_EQ(rr_find(row.type), &row);
    }
    EXPECT_EQ(std::size(RR_TYPES), 43u);
    // The order is not numeric: 35 stands after 251. Sorting the table, or inserting a row ahead
    // of these, shifts the indexes and fails here.
    EXPECT_EQ(RR_TYPES[34].type, 251);
    EXPECT_EQ(RR_TYPES[41].type, 35);
    EXPECT_EQ(RR_TYPES[42].type, 255);
    static_assert(TYPE_A == 1 && TYPE_CNAME == 5 && TYPE_HINFO == 13 && TYPE_AAAA == 28);
    int rows = 0;
    // The end row is known by its null mnemonic and is not counted.
    for (const mnemonic_row *row = class_mnemonics; row->mnemonic != nullptr; ++row)
        ++rows;
    EXPECT_EQ(rows, CLASS_MNEMONIC_ROWS);
}

TEST(Mnemonics, AMissIsWrittenIntoTheCallersBuffer) {
    char type_spare[NUMBER_TEXT_SIZE], class_spare[NUMBER_TEXT_SIZE];
    const char *type_text = type_name(99, type_spare);
    const char *class_text = class_name(7, class_spare);
    EXPECT_EQ(type_text, type_spare);
    EXPECT_EQ(class_text, class_spare);
    EXPECT_STREQ(type_text, "99") << "a second miss elsewhere leaves the first alone";
    EXPECT_STREQ(class_text, "7");
    // A hit returns constant text and leaves the buffer alone.
    EXPECT_STREQ(type_name(1, type_spare), "A");
    EXPECT_STREQ(type_spare, "99");
}

TEST(Mnemonics, LookupOverAnyTable) {
    // The end row carries number 0 and null text, so a lookup of 0 must see the null text before
    // it trusts the number, or it would return null instead of "0".
    const mnemonic_row table[] = {{5, "first"}, {5, "second"}, {7, "seven"}, {0, nullptr}};
    char spare[NUMBER_TEXT_SIZE];
    EXPECT_STREQ(mnemonic_lookup(table, 5, spare), "first");
    EXPECT_STREQ(mnemonic_lookup(table, 7, spare), "seven");
    EXPECT_STREQ(mnemonic_lookup(table, 0, spare), "0");
}

} // namespace
