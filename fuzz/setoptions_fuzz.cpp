// res_setoptions on arbitrary option text (ending its heap block). Properties: only the
// debug, inet6 and randomcase flags are ever added, none is cleared; ndots changes only through an
// "ndots:" token and then takes the clamped value of its number; a flag is added exactly
// when a token begins with its keyword; the error slot is kept.
#include "fuzz_support.h"

#include "frame/frame.h"
#include "platform/platform.h"

using namespace dnsstub;

namespace {

constexpr unsigned NDOTS_MAX = 15;
constexpr int DIGITS_TRUSTED = 9; // beyond this atoi's overflow is not modelled

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct expectation {
    bool debug = false;
    bool inet6 = false;
    bool random_case = false;
    bool ndots_set = false;
    bool ndots_known = true;
    unsigned ndots = 0;
};

void read_ndots(const char *p, expectation &want) {
    want.ndots_set = true;
    while (space(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long long value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        if (digits < DIGITS_TRUSTED) value = value * 10 + (*p - '0');
    want.ndots_known = digits <= DIGITS_TRUSTED;
    if (negative) value = -value;
    want.ndots = value > NDOTS_MAX ? NDOTS_MAX : static_cast<unsigned>(value) & NDOTS_MAX;
}

expectation expect(const char *text) {
    expectation want;
    for (const char *p = text; *p;) {
        while (blank(*p))
            ++p;
        if (*p == '\0') break;
        if (std::strncmp(p, "ndots:", 6) == 0)
            read_ndots(p + 6, want);
        else if (std::strncmp(p, "debug", 5) == 0)
            want.debug = true;
        else if (std::strncmp(p, "inet6", 5) == 0)
            want.inet6 = true;
        else if (std::strncmp(p, "randomcase", 10) == 0)
            want.random_case = true;
        while (*p && !blank(*p))
            ++p;
    }
    return want;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    // First byte: the flags and ndots to start from.
    std::uint32_t before = RESOPT_INIT | RESOPT_RECURS;
    if (data[0] & 0x10) before |= RESOPT_DEBUG;
    if (data[0] & 0x20) before |= RESOPT_INET6;
    unsigned ndots_before = data[0] & NDOTS_MAX;
    fuzz::tail_text text(data + 1, size - 1);
    test_change_settings([&](resolver_record &rs) { rs.options = before; });
    test_change_settings([&](resolver_record &rs) { rs.ndots = ndots_before & NDOTS_MAX; });

    constexpr int KEPT_CODE = 4242;
    os_set_error(KEPT_CODE);
    res_setoptions(text.c_str(), "fuzz");
    FUZZ_CHECK(os_get_error() == KEPT_CODE, "error slot changed to %d", os_get_error());

    expectation want = expect(text.c_str());
    std::uint32_t after = test_settings_copy().options;
    FUZZ_CHECK((after & before) == before, "a flag was cleared: %#x -> %#x", before, after);
    FUZZ_CHECK((after & ~(before | RESOPT_DEBUG | RESOPT_INET6 | RESOPT_RANDOMCASE)) == 0,
               "unknown flag: %#x", after);
    FUZZ_CHECK(((after & RESOPT_DEBUG) != 0) == (want.debug || (before & RESOPT_DEBUG)),
               "debug flag %#x", after);
    FUZZ_CHECK(((after & RESOPT_INET6) != 0) == (want.inet6 || (before & RESOPT_INET6)),
               "inet6 flag %#x", after);
    FUZZ_CHECK(((after & RESOPT_RANDOMCASE) != 0) ==
                   (want.random_case || (before & RESOPT_RANDOMCASE)),
               "randomcase flag %#x", after);
    unsigned ndots = test_settings_copy().ndots;
    if (!want.ndots_set)
        FUZZ_CHECK(ndots == ndots_before, "ndots %u without an ndots token", ndots);
    else if (want.ndots_known)
        FUZZ_CHECK(ndots == want.ndots, "ndots %u, expected %u", ndots, want.ndots);
    return 0;
}
