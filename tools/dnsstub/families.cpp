#include "families.h"

#include <algorithm>
#include <cstring>

namespace {

// The library names the type of each search and attempt.
template <typename Row>
bool asks_aaaa(const Row &row) {
    return std::strcmp(row.query_type_name, "AAAA") == 0;
}

bool mapped_ipv4(const std::string &address) { return address.rfind("::ffff:", 0) == 0; }

bool from_ipv4_search(const lookup_result &r) {
    const dnsstub_report &rep = r.report;
    if (rep.search_count > 0) return !asks_aaaa(rep.searches[rep.search_count - 1]);
    // Numeric text: dotted IPv4 text is no IPv6 text.
    return std::all_of(r.addresses.begin(), r.addresses.end(), mapped_ipv4);
}

// The report as the AAAA search alone left it: its attempts, its code and its cause.
void keep_aaaa_only(dnsstub_report &rep) {
    const bool aaaa = rep.search_count > 0 && asks_aaaa(rep.searches[0]);
    rep.search_count = aaaa ? 1 : 0;
    int kept = 0;
    for (int i = 0; i < rep.attempt_count; ++i)
        if (asks_aaaa(rep.attempts[i])) rep.attempts[kept++] = rep.attempts[i];
    rep.attempt_count = kept;
    rep.source = DNSSTUB_SOURCE_NONE;
    rep.addresses_found = rep.addresses_kept = rep.dropped_by = 0;
    // Without an AAAA search the name was dotted IPv4 text, which is no IPv6 address.
    rep.code = aaaa ? rep.searches[0].code : WSAHOST_NOT_FOUND;
    rep.cause = aaaa ? rep.searches[0].cause : DNSSTUB_CAUSE_BAD_NUMBER;
}

} // namespace

lookup_result ipv6_half(lookup_result r) {
    r.asked_family = FAMILY_IPV6;
    if (r.code == 0 && !from_ipv4_search(r)) return r;
    const bool aaaa_searched = r.report.search_count > 0 && asks_aaaa(r.report.searches[0]);
    // Nothing asked (a resolver failure): the library's own code stands.
    if (r.code != 0 && !aaaa_searched) return r;
    keep_aaaa_only(r.report);
    r.code = r.report.code;
    r.name.clear();
    r.aliases.clear();
    r.addresses.clear();
    r.family = r.length = 0;
    return r;
}

exit_status both_families_status(exit_status ipv4, exit_status ipv6) {
    if (ipv4 == EXIT_FOUND || ipv6 == EXIT_FOUND) return EXIT_FOUND;
    return std::max(ipv4, ipv6);
}
