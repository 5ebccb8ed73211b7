/*
 * Runs one timed gethostbyname_nt call and flattens its outcome into a lookup_result that owns its
 * strings. The error code and the report are collected right after the call, on success and
 * failure alike. Only a returned entry fills the names, family and addresses, which become text on
 * the way.
 */
#include "lookup.h"

#include "address_text.h"

#include "dnsstub.h"
#include "dnsstub_report.h"

#include <chrono>
#include <cstdio>

namespace {

// Lengths other than 4 and 16 fall back to plain hex: bytes 0a ff give "0aff".
std::string address_text(const char *bytes, int length) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    if (length == 4) return ipv4_text(b);
    if (length == 16) return ipv6_text(b);
    std::string out;
    char part[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, "%02x", b[i]);
        out += part;
    }
    return out;
}

} // namespace

lookup_result look_up(const char *name) {
    lookup_result r;
    r.query = name;
    auto started = std::chrono::steady_clock::now();
    const dnsstub_hostent *e = gethostbyname_nt(name);
    auto ended = std::chrono::steady_clock::now();
    // Read before other calls can change the thread's last error.
    r.code = e != nullptr ? 0 : WSAGetLastError();
    dnsstub_lookup_report(&r.report, sizeof r.report);
    if (e != nullptr) {
        r.name = e->h_name != nullptr ? e->h_name : "";
        for (char **a = e->h_aliases; a != nullptr && *a != nullptr; ++a)
            r.aliases.push_back(*a);
        r.family = e->h_addrtype;
        r.length = e->h_length;
        for (char **p = e->h_addr_list; p != nullptr && *p != nullptr; ++p)
            r.addresses.push_back(address_text(*p, e->h_length));
    }
    r.elapsed_ms = std::chrono::duration<double, std::milli>(ended - started).count();
    return r;
}
