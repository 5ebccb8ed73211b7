/*
 * Checks how record type and class numbers become text. A lookup walks a table of number and
 * mnemonic pairs up to the row whose mnemonic is null, and falls back to the number in decimal
 * when no row matches. Such fallback texts from the type and class lookups share one buffer, so
 * the text of a miss holds only until the next miss. Other tests pin the order and count of the
 * table rows and run the same lookup over a small table of their own.
 */
#include "debug/debug.h"
#include "debug/debug_internal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace dnsstub;

namespace {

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
        // The text is compared before the next lookup, because a later miss would overwrite it.
        EXPECT_STREQ(type_name(c.number), c.text);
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
        EXPECT_STREQ(class_name(c.number), c.text);
    }
}

TEST(Mnemonics, TableShapeAndOrder) {
    // A duplicate number would shadow a later row; the out-of-sequence rows keep their
    // places (IXFR after ATMA, NAPTR after GID).
    std::set<int> seen;
    int rows = 0;
    for (const mnemonic_row *row = type_mnemonics; row->mnemonic != nullptr; ++row, ++rows)
        EXPECT_TRUE(seen.insert(row->number).second) << "duplicate type " << row->number;
    EXPECT_EQ(rows, TYPE_MNEMONIC_ROWS);
    // With types 1 to 34 in sequence at indexes 0 to 33, the first row out of sequence lands at
    // index 34.
    EXPECT_EQ(type_mnemonics[34].number, 251);
    EXPECT_EQ(type_mnemonics[41].number, 35);
    EXPECT_EQ(type_mnemonics[42].number, 255);
    rows = 0;
    for (const mnemonic_row *row = class_mnemonics; row->mnemonic != nullptr; ++row)
        ++rows;
    EXPECT_EQ(rows, CLASS_MNEMONIC_ROWS);
}

// The second miss overwrites the first: type_text points at 99 until class_name(7) writes 7 into
// the same bytes. Code that needs two misses must use the first text before asking for the second.
TEST(Mnemonics, MissesShareOneBuffer) {
    const char *type_text = type_name(99);
    const char *class_text = class_name(7);
    EXPECT_EQ(type_text, class_text);
    EXPECT_STREQ(type_text, "7");
    // A hit returns constant text and leaves the buffer alone.
    EXPECT_STREQ(type_name(1), "A");
    EXPECT_STREQ(class_text, "7");
}

TEST(Mnemonics, LookupOverAnyTable) {
    // Of two equal numbers the first row wins. The last row ends the scan by its null mnemonic, so
    // looking up 0 gives the digit and not a null pointer.
    const mnemonic_row table[] = {{5, "first"}, {5, "second"}, {7, "seven"}, {0, nullptr}};
    EXPECT_STREQ(mnemonic_lookup(table, 5), "first");
    EXPECT_STREQ(mnemonic_lookup(table, 7), "seven");
    EXPECT_STREQ(mnemonic_lookup(table, 0), "0");
}

} // namespace
