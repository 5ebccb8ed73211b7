// addr_pton for both families and addr_ntop. Properties: a failed parse leaves dst
// alone; parsed IPv4 text prints and parses back to the same bytes; any 16 bytes print
// within 46 bytes and parse back to themselves; addr_ntop needs exactly the text and
// its NUL and fails with 28 on one byte less, leaving dst alone.
#include "fuzz_support.h"

#include "addr/addr.h"
#include "platform/platform.h"

using namespace dnsstub;

namespace {

constexpr std::uint8_t CANARY = 0xA5;

void check_v6_bytes(const std::uint8_t (&bytes)[ADDR_V6_SIZE]) {
    char text[ADDR_V6_TEXT_SIZE];
    const char *printed = addr_ntop(ADDR_FAMILY_V6, bytes, text, sizeof text);
    FUZZ_CHECK(printed == text, "16 bytes did not print in %d bytes", ADDR_V6_TEXT_SIZE);
    std::size_t length = std::strlen(text);
    FUZZ_CHECK(length >= 2 && length <= 39, "text \"%s\" of length %zu", text, length);
    std::uint8_t again[ADDR_V6_SIZE];
    FUZZ_CHECK(addr_pton(ADDR_FAMILY_V6, text, again) == 1, "\"%s\" does not parse back", text);
    FUZZ_CHECK(std::memcmp(again, bytes, ADDR_V6_SIZE) == 0, "\"%s\" parses to other bytes", text);

    // The exact fit works; one byte less fails with 28 and writes nothing.
    fuzz::tail_buffer exact(nullptr, length + 1);
    char *exact_text = reinterpret_cast<char *>(exact.data());
    FUZZ_CHECK(addr_ntop(ADDR_FAMILY_V6, bytes, exact_text, static_cast<int>(length + 1)) ==
                   exact_text,
               "\"%s\" does not print into exactly its size", text);
    FUZZ_CHECK(std::strcmp(exact_text, text) == 0, "exact fit printed \"%s\"", exact_text);
    fuzz::tail_buffer short_dst(nullptr, length);
    std::memset(short_dst.data(), CANARY, length);
    os_set_error(0);
    FUZZ_CHECK(addr_ntop(ADDR_FAMILY_V6, bytes, reinterpret_cast<char *>(short_dst.data()),
                         static_cast<int>(length)) == nullptr,
               "\"%s\" printed into %zu bytes", text, length);
    FUZZ_CHECK(os_get_error() == ERROR_NO_SPACE, "short buffer left code %d", os_get_error());
    for (std::size_t i = 0; i < length; ++i)
        FUZZ_CHECK(short_dst.data()[i] == CANARY, "short buffer written at %zu", i);
}

void check_text_v6(const char *text) {
    std::uint8_t bytes[ADDR_V6_SIZE];
    std::memset(bytes, CANARY, sizeof bytes);
    if (addr_pton(ADDR_FAMILY_V6, text, bytes) != 1) {
        for (std::uint8_t b : bytes)
            FUZZ_CHECK(b == CANARY, "rejected \"%s\" wrote dst", text);
        return;
    }
    check_v6_bytes(bytes);
}

void check_text_v4(const char *text) {
    std::uint8_t bytes[ADDR_V4_SIZE];
    std::memset(bytes, CANARY, sizeof bytes);
    if (addr_pton(ADDR_FAMILY_V4, text, bytes) != 1) {
        for (std::uint8_t b : bytes)
            FUZZ_CHECK(b == CANARY, "rejected \"%s\" wrote dst", text);
        return;
    }
    char printed[16];
    std::snprintf(printed, sizeof printed, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    std::uint8_t again[ADDR_V4_SIZE];
    FUZZ_CHECK(addr_pton(ADDR_FAMILY_V4, printed, again) == 1, "\"%s\" does not parse", printed);
    FUZZ_CHECK(std::memcmp(again, bytes, ADDR_V4_SIZE) == 0, "\"%s\" parses to other bytes",
               printed);
    // Dotted IPv4 text is never IPv6 text.
    std::uint8_t v6[ADDR_V6_SIZE];
    FUZZ_CHECK(addr_pton(ADDR_FAMILY_V6, text, v6) == 0, "\"%s\" read as IPv6", text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::tail_text text(data, size);
    check_text_v4(text.c_str());
    check_text_v6(text.c_str());
    // The raw input as address bytes, so that addr_ntop sees every zero-run layout.
    if (size >= ADDR_V6_SIZE) {
        std::uint8_t bytes[ADDR_V6_SIZE];
        std::memcpy(bytes, data, ADDR_V6_SIZE);
        check_v6_bytes(bytes);
    }
    return 0;
}
