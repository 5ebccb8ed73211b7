// The random letter case of the name asked, and putting the caller's case back into the
// reply's question.
#include "query/query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace dnsstub;

namespace {

using bytes = std::vector<std::uint8_t>;

// Taking ints lets character literals and values above 0x7F stand in one list; each is cut down to
// a byte here.
bytes wire(std::initializer_list<int> b) {
    bytes out;
    for (int x : b)
        out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// Folds A to Z alone, by adding 32: 'A' (65) gives 'a' (97), while '[' (91) and 0xC1 come back as
// they are.
std::uint8_t folded(std::uint8_t b) {
    return b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
}

// Only letters change, and only in case; every letter takes both cases over many draws.
TEST(NameCase, RandomCaseChangesLettersOnly) {
    struct row {
        const char *note;
        bytes name;
    };
    // '@' and '[' lie just outside A to Z, '`' and 0x7B just outside a to z, and 0xC1 and 0xE1 are
    // 'A' and 'a' with the top bit set. The label lengths must stay too, or the name would split
    // differently.
    const row rows[] = {
        {"letters",
         wire({3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0})},
        {"digits, hyphen, dot and bytes that fold like letters",
         wire({6, '1', '-', '.', '@', '[', 'z', 5, 0x7B, 0xC1, 0xE1, '`', 'Q', 0})},
        {"no letter at all", wire({3, '1', '2', '3', 0})},
        {"the root", wire({0})},
    };
    random_pool pool{};
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        std::vector<bool> seen_upper(r.name.size()), seen_lower(r.name.size());
        // If both cases are equally likely, a letter shows just one of them in 64 draws with
        // chance 2 in 2^64, so a failure below is not bad luck.
        for (int draw = 0; draw < 64; ++draw) {
            bytes n = r.name;
            ASSERT_TRUE(randomise_name_case(pool, n.data(), static_cast<int>(n.size())));
            for (std::size_t i = 0; i < n.size(); ++i) {
                // Judged on the original byte, so a non-letter that was turned into a letter is
                // still caught.
                const bool letter = folded(r.name[i]) >= 'a' && folded(r.name[i]) <= 'z';
                if (!letter) {
                    EXPECT_EQ(n[i], r.name[i]) << "byte " << i;
                    continue;
                }
                EXPECT_EQ(folded(n[i]), folded(r.name[i])) << "byte " << i;
                if (n[i] == folded(n[i]))
                    seen_lower[i] = true;
                else
                    seen_upper[i] = true;
            }
        }
        for (std::size_t i = 0; i < r.name.size(); ++i) {
            const bool letter = folded(r.name[i]) >= 'a' && folded(r.name[i]) <= 'z';
            if (letter) {
                EXPECT_TRUE(seen_upper[i] && seen_lower[i]) << "byte " << i;
            }
        }
    }
}

TEST(NameCase, RestoreOnlyTheSameName) {
    const bytes asked = wire({3, 'W', 'w', 'W', 2, 'E', 'x', 0});
    const bytes header = wire({0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0});
    auto reply = [&](const bytes &name, int qdcount) {
        bytes m = header;
        m[5] = static_cast<std::uint8_t>(qdcount);
        m.insert(m.end(), name.begin(), name.end());
        m.insert(m.end(), {0, 1, 0, 1});
        return m;
    };
    struct row {
        const char *note;
        bytes received;
        int size; // of the reply as handed over; -1: all of it
        bool restored;
    };
    const bytes random_case = wire({3, 'w', 'W', 'w', 2, 'e', 'X', 0});
    const row rows[] = {
        {"the question in random case", reply(random_case, 1), -1, true},
        {"another name", reply(wire({3, 'w', 'W', 'x', 2, 'e', 'X', 0}), 1), -1, false},
        {"no question", reply(random_case, 0), -1, false},
        {"the question cut short", reply(random_case, 1), 12 + 5, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.note);
        bytes m = r.received;
        // In the row cut to 17 bytes the vector still holds the whole name; the size alone says
        // that only five of its eight bytes count.
        const int size = r.size < 0 ? static_cast<int>(m.size()) : r.size;
        restore_name_case(m.data(), size, asked.data(), static_cast<int>(asked.size()));
        bytes expected = r.received;
        if (r.restored) std::copy(asked.begin(), asked.end(), expected.begin() + 12);
        // Comparing whole messages also shows that the header, type and class stay untouched.
        EXPECT_EQ(m, expected);
    }
}

} // namespace
