// The letter case of the name asked, drawn at random for each query (RES_OPTIONS
// randomcase): servers echo the question byte for byte, a forger who cannot see the
// query must guess one bit per letter on top of the id.
#include "query/query.h"

#include "frame/random_pool.h"
#include "wire/wire.h"

namespace dnsstub {

namespace {

constexpr std::uint8_t CASE_BIT = 0x20;

// Length bytes (0-63) are never letters, so a whole wire name can be walked byte by byte.
bool is_letter(std::uint8_t b) {
    const auto lower = static_cast<std::uint8_t>(b | CASE_BIT);
    return lower >= 'a' && lower <= 'z';
}

} // namespace

bool randomise_name_case(random_pool &pool, std::uint8_t *name, int size) {
    std::uint8_t bits[(NAME_WIRE_MAX + 7) / 8];
    int letters = 0;
    for (int i = 0; i < size && i < NAME_WIRE_MAX; ++i)
        letters += is_letter(name[i]) ? 1 : 0;
    if (letters == 0) return true;
    if (!random_draw(pool, bits, (letters + 7) / 8)) return false;
    for (int i = 0, k = 0; i < size && i < NAME_WIRE_MAX; ++i) {
        if (!is_letter(name[i])) continue;
        const bool upper = (bits[k / 8] >> (k % 8)) & 1;
        name[i] = static_cast<std::uint8_t>(upper ? name[i] & ~CASE_BIT : name[i] | CASE_BIT);
        ++k;
    }
    return true;
}

void restore_name_case(std::uint8_t *reply, int reply_size, const std::uint8_t *asked, int size) {
    if (reply_size < DNS_HEADER_SIZE + size || wire_get16(reply + QDCOUNT_OFFSET) == 0) return;
    std::uint8_t *question = reply + DNS_HEADER_SIZE;
    for (int i = 0; i < size; ++i)
        if (ascii_lower(static_cast<char>(question[i])) != ascii_lower(static_cast<char>(asked[i])))
            return;
    for (int i = 0; i < size; ++i)
        question[i] = asked[i];
}

} // namespace dnsstub
