/*
 * Checks the traditional inet_aton grammar: one to four parts in decimal, octal or hex, the last
 * of which fills all the bytes that remain. Each text in the table is read three times, by
 * inet_aton with an address, by inet_aton with a null address and by addr_aton, and all three must
 * agree on whether it is valid. The address is preset to a marker so that a rejected text is seen
 * to leave it alone.
 */
#include "addr/addr.h"
#include "dnsstub.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace dnsstub;

namespace {

using quad = std::array<std::uint8_t, 4>;

struct aton_case {
    const char *note;
    std::string text;
    bool valid;
    quad address; // network order, first byte first
};

// Copies the bytes as they lie in memory, so the comparison is in network order and does not
// depend on the host's byte order.
quad stored(const in_addr &a) {
    quad q;
    std::memcpy(q.data(), &a.s_addr, q.size());
    return q;
}

TEST(InetAton, Table) {
    const std::vector<aton_case> cases = {
        {"two parts", "127.1", true, {127, 0, 0, 1}},
        {"hex first part", "0x7f.1", true, {127, 0, 0, 1}},
        {"upper-case hex prefix", "0X7F.0.0.1", true, {127, 0, 0, 1}},
        {"octal first part", "0177.0.0.1", true, {127, 0, 0, 1}},
        {"plain four parts", "192.168.10.254", true, {192, 168, 10, 254}},
        {"three parts, 16-bit last", "1.2.65535", true, {1, 2, 255, 255}},
        {"three parts, last too big", "1.2.65536", false, {}},
        {"two parts, 24-bit last", "1.16777215", true, {1, 255, 255, 255}},
        {"two parts, last too big", "1.16777216", false, {}},
        {"two parts, hex last at limit", "1.0xffffff", true, {1, 255, 255, 255}},
        {"four parts, last too big", "1.2.3.256", false, {}},
        {"first part shifted out", "256.1.1.1", true, {0, 1, 1, 1}},
        {"second part ORed over the first", "1.256.1.1", true, {1, 0, 1, 1}},
        {"one part wraps modulo 2^32", "4294967297", true, {0, 0, 0, 1}},
        {"one part, all bits", "4294967295", true, {255, 255, 255, 255}},
        {"hex part wraps", "0x100000001", true, {0, 0, 0, 1}},
        {"octal takes 8 at face value", "08.1", true, {8, 0, 0, 1}},
        {"octal takes 9 at face value", "019", true, {0, 0, 0, 17}},
        {"lone 0x is zero", "0x", true, {0, 0, 0, 0}},
        {"0x then a dot", "0x.1", true, {0, 0, 0, 1}},
        {"lone zero", "0", true, {0, 0, 0, 0}},
        {"mixed-case hex digits", "0xaBcD", true, {0, 0, 0xAB, 0xCD}},
        {"hex letter past f", "0x1g", false, {}},
        {"letter in a decimal part", "1a", false, {}},
        {"letter in an octal part", "01a", false, {}},
        {"space ends the text", "1.2.3.4 junk", true, {1, 2, 3, 4}},
        {"tab ends the text", "1.2.3.4\tx", true, {1, 2, 3, 4}},
        {"line feed ends the text", "1.2.3.4\nx", true, {1, 2, 3, 4}},
        {"vertical tab ends the text", "1.2.3.4\vx", true, {1, 2, 3, 4}},
        {"form feed ends the text", "1.2.3.4\fx", true, {1, 2, 3, 4}},
        {"carriage return ends the text", "1.2.3.4\rx", true, {1, 2, 3, 4}},
        {"space before a dot ends the text", "1 .2", true, {0, 0, 0, 1}},
        {"letter straight after", "1.2.3.4a", false, {}},
        {"five parts", "1.2.3.4.5", false, {}},
        {"trailing dot", "1.2.3.4.", false, {}},
        {"trailing dot after two parts", "1.2.", false, {}},
        {"double dot", "1..2", false, {}},
        {"leading dot", ".1.2.3", false, {}},
        {"leading space", " 1.2.3.4", false, {}},
        {"empty", "", false, {}},
        {"space after a dot", "1. 2", false, {}},
        {"plus sign", "+1", false, {}},
        {"minus sign", "-1", false, {}},
        {"non-ASCII byte after the address", "1.2.3.4\xA0", false, {}},
        {"non-ASCII first byte", "\xD9\xA1", false, {}},
        {"byte 0xB2 inside a part", "1\xB2", false, {}},
    };
    for (const aton_case &c : cases) {
        SCOPED_TRACE(c.note);
        in_addr a;
        std::memset(&a, 0xAB, sizeof a);
        EXPECT_EQ(inet_aton(c.text.c_str(), &a), c.valid ? 1 : 0);
        if (c.valid)
            EXPECT_EQ(stored(a), c.address);
        else
            EXPECT_EQ(stored(a), (quad{0xAB, 0xAB, 0xAB, 0xAB})) << "left alone";
        // A null address is allowed and only asks whether the text is valid, so nothing may be
        // written through it.
        EXPECT_EQ(inet_aton(c.text.c_str(), nullptr), c.valid ? 1 : 0) << "null addr";
        // The internal reader agrees; calling it also makes the static link take our
        // inet_aton rather than the one the sanitizer runtime intercepts.
        quad bytes{};
        // Only the verdict is compared here; the bytes that addr_aton stores are not looked at.
        EXPECT_EQ(addr_aton(c.text.c_str(), bytes.data()), c.valid ? 1 : 0);
    }
}

// A null text is reported as invalid rather than read.
TEST(InetAton, NullTextIsInvalid) {
    in_addr a{};
    EXPECT_EQ(inet_aton(nullptr, &a), 0);
}

} // namespace
