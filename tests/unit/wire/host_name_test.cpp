/*
 * Runs host_name_ok over a table of names and compares its result with 1 or 0. Letters, digits and
 * inner hyphens pass, a label may not begin or end with a hyphen, and the other characters tried
 * fail. Empty labels are no fault here: "", "." and "a..b" pass.
 */
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dnsstub;

namespace {

struct host_case {
    const char *note;
    std::string name;
    int ok;
};

TEST(HostNameOk, Table) {
    // Some literals are split after a hex escape because the letter that follows is itself a hex
    // digit: "\x80b" would be read as one escape.
    const std::vector<host_case> cases = {
        {"empty text", "", 1},
        {"single letter", "a", 1},
        {"single digit", "7", 1},
        {"inner hyphen", "a-b", 1},
        {"hyphens inside labels", "a.b-c.d", 1},
        {"double hyphen", "a--b", 1},
        {"doubled dot", "a..b", 1},
        {"leading dot", ".a", 1},
        {"trailing dot", "a.", 1},
        {"lone dot", ".", 1},
        {"mixed case and digits", "Host9.EXAMPLE.com", 1},
        {"leading hyphen", "-a", 0},
        {"trailing hyphen", "a-", 0},
        {"hyphen before a dot", "a-.b", 0},
        {"hyphen after a dot", "a.-b", 0},
        {"lone hyphen", "-", 0},
        {"underscore", "a_b", 0},
        {"space", "a b", 0},
        {"byte 0x80 inside",
         "a\x80"
         "b",
         0},
        {"byte 0xFF alone", "\xFF", 0},
        {"byte 0xE9 last", "caf\xE9", 0},
        {"byte 0xC3 first",
         "\xC3"
         "a",
         0},
        {"slash", "a/b", 0},
    };
    for (const host_case &c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(host_name_ok(c.name.c_str()), c.ok) << c.name;
    }
}

} // namespace
