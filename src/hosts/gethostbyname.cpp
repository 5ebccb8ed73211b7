// The exported host lookup: numeric text at once, other names through the search and
// the answer parser, and the hosts file when the exchange reached no server at all.
#include "addr/addr.h"
#include "frame/frame.h"
#include "hosts/hosts.h"
#include "query/query.h"
#include "wire/wire.h"

#include <array>
#include <cstring>

namespace dnsstub {

namespace {

constexpr int RESOLVER_FAILURE = -1;

struct family_row {
    int family;
    int query_type;
    short addrtype;
    short length;
};

constexpr std::array<family_row, 2> family_table{{
    {ADDR_FAMILY_V4, TYPE_A, ADDR_FAMILY_V4, ADDR_V4_SIZE},
    {ADDR_FAMILY_V6, TYPE_AAAA, ADDR_FAMILY_V6, ADDR_V6_SIZE},
}};

const family_row *find_family(int family) {
    for (const family_row &row : family_table)
        if (row.family == family) return &row;
    return nullptr;
}

dnsstub_hostent *fail(int code) {
    if (code == RESOLVER_FAILURE)
        os_set_error(code);
    else
        os_set_error_wsa(code);
    return nullptr;
}

bool only_chars(const char *name, bool (*allowed)(char)) {
    for (const char *p = name; *p != '\0'; ++p)
        if (!allowed(*p)) return false;
    return true;
}

char last_char(const char *name) { return name[std::strlen(name) - 1]; }

// Dotted IPv4 text: digits and dots, a digit first, no dot last.
bool looks_v4(const char *name) {
    return ascii_is_digit(name[0]) && last_char(name) != '.' &&
           only_chars(name, [](char c) { return ascii_is_digit(c) || c == '.'; });
}

// IPv6 text: a hex digit first with a colon somewhere, or a colon first; then only hex
// digits, colons and dots, no dot last.
bool looks_v6(const char *name) {
    bool start = (ascii_is_hex(name[0]) && std::strchr(name, ':') != nullptr) || name[0] == ':';
    return start && last_char(name) != '.' &&
           only_chars(name, [](char c) { return ascii_is_hex(c) || c == ':' || c == '.'; });
}

// At most `max` characters of src and a terminator after them; dst holds max + 1. A
// name too long for the lookup's own copy may still lie in the text area it is copied to.
void copy_text(char *dst, const char *src, std::size_t max) {
    std::size_t n = 0;
    while (n < max && src[n] != '\0')
        ++n;
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

// The entry of a numeric name: the text itself, no aliases, one address.
dnsstub_hostent *numeric_entry(lookup_context &cx, host_entry_store &store, const char *name,
                               int family, bool map_v6) {
    if (addr_pton(family, name, store.address) <= 0) {
        report_cause(cx.report, DNSSTUB_CAUSE_BAD_NUMBER);
        return fail(WSAHOST_NOT_FOUND);
    }
    constexpr int copy_max = NAME_TEXT_SIZE;
    copy_text(store.text, name, copy_max);
    store.text[copy_max] = '\0';
    store.entry.h_name = store.text;
    store.aliases[0] = nullptr;
    store.entry.h_aliases = store.aliases;
    store.addrs[0] = store.address;
    store.addrs[1] = nullptr;
    store.entry.h_addr_list = store.addrs;
    if (map_v6 && (cx.config.options & RESOPT_INET6)) {
        // The alignment gap of at least one byte keeps the terminator at 1025.
        char *position = store.text + copy_max;
        int free_count = HOST_ENTRY_TEXT_SIZE - copy_max;
        map_entry_v6(store, position, free_count);
    }
    report_source(cx.report, DNSSTUB_SOURCE_NUMERIC);
    os_set_error_wsa(0);
    return &store.entry;
}

dnsstub_hostent *search(lookup_context &cx, host_entry_store &store, host_alias_buffer &aliases,
                        const char *name, const family_row &row) {
    std::uint8_t reply[REPLY_BUFFER_SIZE];
    // A search that fails before any exchange must not inherit the last one's code.
    report_search &s = report_search_begin(cx.report, row.query_type);
    int n = res_search(cx, aliases, name, CLASS_IN, row.query_type, reply, REPLY_BUFFER_SIZE);
    if (n < 0) {
        trace_print(cx, "res_search failed (%d)\n", n);
        // The exchange decided whether any server was reached; only then the hosts file.
        if (s.cause == DNSSTUB_CAUSE_NO_SERVERS || s.cause == DNSSTUB_CAUSE_UNREACHABLE) {
            dnsstub_hostent *entry = hosts_find_name(store, cx.config.options, name, row.family);
            report_hosts(cx.report, entry != nullptr,
                         entry == nullptr && os_get_error() == RESOLVER_FAILURE);
            s.code = entry != nullptr ? 0 : os_get_error();
            return entry;
        }
        s.code = os_get_error();
        return nullptr;
    }
    // A length past the buffer is the announced one of a TCP reply the exchange cut.
    const bool cut = n > REPLY_BUFFER_SIZE;
    dnsstub_hostent *entry =
        getanswer(cx, store, reply, cut ? REPLY_BUFFER_SIZE : n, row.query_type, cut);
    if (entry != nullptr) {
        report_source(cx.report, DNSSTUB_SOURCE_DNS);
        s.cause = DNSSTUB_CAUSE_NONE;
    } else {
        s.code = os_get_error();
    }
    return entry;
}

} // namespace

dnsstub_hostent *host_lookup_family(lookup_context &cx, host_entry_store &store,
                                    host_alias_buffer &aliases, const char *name, int family) {
    const family_row *row = find_family(family);
    if (row == nullptr || name == nullptr) {
        report_cause(cx.report, DNSSTUB_CAUSE_BAD_NAME);
        return fail(WSAHOST_NOT_FOUND);
    }
    // getanswer judges record lengths by h_length, so both are set before anything else.
    store.entry.h_addrtype = row->addrtype;
    store.entry.h_length = row->length;
    // The alias file's result buffer is rewritten when the search looks the alias up in
    // turn, so the name this lookup took is kept here for the hosts file.
    char alias_name[NAME_TEXT_SIZE];
    if (std::strchr(name, '.') == nullptr) {
        if (const char *alias = host_alias_find(cx, aliases, name)) {
            copy_text(alias_name, alias, sizeof alias_name - 1);
            name = alias_name;
            cx.report.through_alias = 1;
        }
    }
    if (name[0] != '\0') {
        if (looks_v4(name)) return numeric_entry(cx, store, name, family, family == ADDR_FAMILY_V4);
        if (looks_v6(name)) return numeric_entry(cx, store, name, family, false);
    }
    return search(cx, store, aliases, name, *row);
}

} // namespace dnsstub
