// inet_aton on arbitrary text, which ends its heap block (ASan sees a read past the
// NUL). Properties: the result does not depend on whether addr is null; a rejected text
// leaves addr alone; an accepted address prints as dotted decimal that reads back the
// same; and strict dotted decimal without leading zeros reads as addr_pton reads it.
#include "fuzz_support.h"

#include "addr/addr.h"

#include "dnsstub.h"

using namespace dnsstub;

namespace {

constexpr std::uint8_t CANARY = 0xA5;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A part starting with 0 and more digits is octal for inet_aton, decimal for addr_pton.
bool has_leading_zero(const char *text) {
    for (const char *p = text; *p; ++p)
        if (*p == '0' && (p == text || p[-1] == '.') && is_digit(p[1])) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::tail_text text(data, size);
    in_addr addr;
    std::memset(&addr, CANARY, sizeof addr);
    int r = inet_aton(text.c_str(), &addr);
    FUZZ_CHECK(r == 0 || r == 1, "result %d", r);
    FUZZ_CHECK(inet_aton(text.c_str(), nullptr) == r, "a null addr changes the result");
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&addr);
    if (r == 0) {
        for (std::size_t i = 0; i < sizeof addr; ++i)
            FUZZ_CHECK(bytes[i] == CANARY, "rejected text wrote addr");
    } else {
        char printed[16];
        std::snprintf(printed, sizeof printed, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2],
                      bytes[3]);
        in_addr again;
        FUZZ_CHECK(inet_aton(printed, &again) == 1, "\"%s\" does not read back", printed);
        FUZZ_CHECK(std::memcmp(&again, &addr, sizeof addr) == 0, "\"%s\" reads back differently",
                   printed);
    }
    std::uint8_t strict[ADDR_V4_SIZE];
    if (addr_pton(ADDR_FAMILY_V4, text.c_str(), strict) == 1 && !has_leading_zero(text.c_str())) {
        FUZZ_CHECK(r == 1, "strict dotted decimal rejected");
        FUZZ_CHECK(std::memcmp(strict, bytes, ADDR_V4_SIZE) == 0,
                   "strict and classic readings differ");
    }
    return 0;
}
