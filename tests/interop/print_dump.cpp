// Prints DNS messages given as hex text with the library's message printer, the way
// the debug trace shows them, each followed by a line of its own: "@@ end".
//
//   interop_print HEX...
#include "debug/debug.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace dnsstub;

namespace {

constexpr std::size_t HEADER_SIZE = 12;
constexpr int EXIT_USAGE = 2;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of `hex`, in a buffer of exactly their size so that the address sanitizer
// sees any read past the message; false for text that is not whole hex bytes.
bool decode_hex(const char *hex, std::vector<std::uint8_t> &out) {
    const std::size_t length = std::strlen(hex);
    if (length % 2 != 0) return false;
    out.assign(length / 2, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: interop_print HEX...\n");
        return EXIT_USAGE;
    }
    std::vector<std::uint8_t> message;
    for (int i = 1; i < argc; ++i) {
        if (!decode_hex(argv[i], message) || message.size() < HEADER_SIZE) {
            std::fprintf(stderr, "interop_print: argument %d is not a message in hex\n", i);
            return EXIT_USAGE;
        }
        print_message(message.data(), static_cast<int>(message.size()), stdout);
        std::printf("@@ end\n");
        std::fflush(stdout);
    }
    return EXIT_SUCCESS;
}
