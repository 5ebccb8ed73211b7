#include "families.h"

#include <algorithm>

using dnsstub::entry_source;
using dnsstub::lookup_report;
using dnsstub::query_refusal;
using dnsstub::report_search;

namespace {

constexpr int TYPE_AAAA = 28;
constexpr int CODE_HOST_NOT_FOUND = 11001;
constexpr int CODE_TRY_AGAIN = 11002;
constexpr int CODE_NO_RECOVERY = 11003;
constexpr int CODE_NO_DATA = 11004;
constexpr int RCODE_NOERROR = 0;
constexpr int RCODE_SERVFAIL = 2;
constexpr int RCODE_NXDOMAIN = 3;

bool mapped_ipv4(const std::string &address) { return address.rfind("::ffff:", 0) == 0; }

bool from_ipv4_search(const lookup_result &r) {
    const lookup_report &rep = r.report;
    if (rep.search_count > 0) return rep.searches[rep.search_count - 1].query_type != TYPE_AAAA;
    // Numeric text: dotted IPv4 text is no IPv6 text.
    return std::all_of(r.addresses.begin(), r.addresses.end(), mapped_ipv4);
}

// The code the AAAA search alone would have left.
int aaaa_code(const report_search *s) {
    if (s == nullptr || s->hosts_tried) return CODE_HOST_NOT_FOUND;
    if (s->refusal != query_refusal::none) return CODE_NO_RECOVERY;
    if (!s->accepted) return CODE_TRY_AGAIN;
    if (s->rcode == RCODE_NXDOMAIN) return CODE_HOST_NOT_FOUND;
    if (s->rcode == RCODE_SERVFAIL) return CODE_TRY_AGAIN;
    if (s->rcode == RCODE_NOERROR && s->ancount == 0) return CODE_NO_DATA;
    return CODE_NO_RECOVERY;
}

void keep_aaaa_only(lookup_report &rep) {
    const bool aaaa = rep.search_count > 0 && rep.searches[0].query_type == TYPE_AAAA;
    rep.search_count = aaaa ? 1 : 0;
    int kept = 0;
    for (int i = 0; i < rep.attempt_count; ++i)
        if (rep.attempts[i].query_type == TYPE_AAAA) rep.attempts[kept++] = rep.attempts[i];
    rep.attempt_count = kept;
    rep.source = entry_source::none;
    rep.addresses_found = rep.addresses_kept = 0;
    rep.limit_cut = rep.buffer_cut = false;
}

} // namespace

lookup_result ipv6_half(lookup_result r) {
    r.asked_family = FAMILY_IPV6;
    if (r.code == 0 && !from_ipv4_search(r)) return r;
    const bool aaaa_searched =
        r.report.search_count > 0 && r.report.searches[0].query_type == TYPE_AAAA;
    // Nothing asked (a resolver failure): the library's own code stands.
    if (r.code != 0 && !aaaa_searched) return r;
    keep_aaaa_only(r.report);
    r.code = aaaa_code(aaaa_searched ? &r.report.searches[0] : nullptr);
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
