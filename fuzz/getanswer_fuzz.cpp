// getanswer on arbitrary replies, for A and AAAA queries, with inet6 on and off. The
// reply ends its heap block, so ASan sees any read past reply + reply_length. A filled
// entry must keep every limit of the host entry, and every address it lists must be
// one that the reply carries.
#include "fuzz_support.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "platform/platform.h"
#include "wire/wire.h"

using namespace dnsstub;

namespace {

constexpr int HOST_NAME_LIMIT = 64; // question and canonical names stay below this
constexpr int LIST_ENTRIES_MAX = 34;
constexpr std::uint8_t MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Bits of the first input byte. They combine freely: 0x3 is an AAAA query with inet6 on. The upper
// four bits are ignored.
enum : std::uint8_t {
    CONTROL_AAAA = 0x1,
    CONTROL_INET6 = 0x2,
    CONTROL_DEBUG = 0x4,
    CONTROL_CUT = 0x8, // the exchange cut a longer TCP reply to the buffer
};

// Tries each offset, so a match shows that the bytes stand somewhere in the reply, not that they
// came from an address record. With 6 bytes and a 4-byte needle, offsets 0 to 2 are compared.
bool occurs_in(const std::uint8_t *hay, std::size_t hay_size, const std::uint8_t *needle,
               std::size_t needle_size) {
    if (needle_size > hay_size) return false;
    for (std::size_t i = 0; i + needle_size <= hay_size; ++i)
        if (std::memcmp(hay + i, needle, needle_size) == 0) return true;
    return false;
}

// Walks the null-terminated list. The reply carries only the last four of a mapped address's 16
// bytes, so prefix and tail are checked apart; any other address must occur whole, over h_length
// bytes.
void check_addresses(const dnsstub_hostent &e, bool mapped, const std::uint8_t *reply,
                     std::size_t reply_size) {
    int count = 0;
    for (; e.h_addr_list[count] != nullptr; ++count) {
        // Passes for counts 0 to 33, so 34 addresses are accepted and a 35th non-null entry
        // aborts.
        FUZZ_CHECK(count < LIST_ENTRIES_MAX, "more than %d addresses", LIST_ENTRIES_MAX);
        const auto *a = reinterpret_cast<const std::uint8_t *>(e.h_addr_list[count]);
        FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(a) % 4 == 0, "address %d unaligned", count);
        if (mapped) {
            FUZZ_CHECK(std::memcmp(a, MAPPED_PREFIX, 12) == 0, "address %d not mapped", count);
            FUZZ_CHECK(occurs_in(reply, reply_size, a + 12, 4), "address %d not in the reply",
                       count);
        } else {
            FUZZ_CHECK(occurs_in(reply, reply_size, a, static_cast<std::size_t>(e.h_length)),
                       "address %d not in the reply", count);
        }
    }
    FUZZ_CHECK(count >= 1, "success without an address");
}

void check_entry(const dnsstub_hostent &e, int query_type, bool inet6, const std::uint8_t *reply,
                 std::size_t reply_size) {
    bool mapped = inet6 && query_type == TYPE_A;
    // With inet6 on, an A query too must yield family 24 and length 16, although the entry is
    // preset to 2 and 4 before the call, so getanswer has to change both.
    int family = (query_type == TYPE_AAAA || inet6) ? 24 : 2;
    FUZZ_CHECK(e.h_addrtype == family, "family %d for type %d", e.h_addrtype, query_type);
    FUZZ_CHECK(e.h_length == (family == 24 ? 16 : 4), "length %d", e.h_length);
    FUZZ_CHECK(e.h_name != nullptr, "no official name");
    // strnlen stops at 64, so an unterminated name gives 64 and fails the next check, which lets
    // through at most 62 characters. This comes before host_name_ok, which gets the name without a
    // length.
    std::size_t name_length = strnlen(e.h_name, HOST_NAME_LIMIT);
    FUZZ_CHECK(name_length < HOST_NAME_LIMIT - 1, "official name of %zu or more", name_length);
    FUZZ_CHECK(host_name_ok(e.h_name) == 1, "official name \"%s\" is no host name", e.h_name);
    int aliases = 0;
    for (; e.h_aliases[aliases] != nullptr; ++aliases) {
        FUZZ_CHECK(aliases < LIST_ENTRIES_MAX, "more than %d aliases", LIST_ENTRIES_MAX);
        FUZZ_CHECK(strnlen(e.h_aliases[aliases], NAME_TEXT_SIZE) < NAME_TEXT_SIZE,
                   "alias %d unterminated", aliases);
    }
    check_addresses(e, mapped, reply, reply_size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t control = data[0];
    fuzz::tail_buffer reply(data + 1, size - 1);
    int query_type = (control & CONTROL_AAAA) ? TYPE_AAAA : TYPE_A;
    bool inet6 = (control & CONTROL_INET6) != 0;

    // Assigning the whole option word drops inet6 and debug left by the previous input, so this
    // must come before the two calls that add them.
    test_change_settings([&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS; });
    if (inet6) test_change_settings([](resolver_record &rs) { rs.options |= RESOPT_INET6; });
    if (control & CONTROL_DEBUG)
        test_change_settings([](resolver_record &rs) { rs.options |= RESOPT_DEBUG; });
    // The caller's part of the contract: family and length of the query.
    test_thread_record().hosts.entry.h_addrtype =
        static_cast<short>(query_type == TYPE_AAAA ? 24 : 2);
    test_thread_record().hosts.entry.h_length =
        static_cast<short>(query_type == TYPE_AAAA ? 16 : 4);

    // Cleared so that a code found afterwards comes from this call: success must leave 0, and a
    // null result must leave WSANO_RECOVERY.
    os_set_error(0);
    dnsstub_hostent *e =
        getanswer(test_lookup_context(), test_thread_record().hosts, reply.data(),
                  static_cast<int>(reply.size()), query_type, (control & CONTROL_CUT) != 0);
    if (e == nullptr) {
        FUZZ_CHECK(os_get_error() == WSANO_RECOVERY, "failure left code %d", os_get_error());
        return 0;
    }
    FUZZ_CHECK(e == &test_thread_record().hosts.entry, "result is not the host entry");
    FUZZ_CHECK(os_get_error() == 0, "success left code %d", os_get_error());
    check_entry(*e, query_type, inet6, reply.data(), reply.size());
    return 0;
}
