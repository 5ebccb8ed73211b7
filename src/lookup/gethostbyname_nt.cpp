// The exported host lookup: the thread's record met, its parts handed to the lookup of
// each family the options ask for.
#include "addr/addr.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "wire/wire.h"

#include <cstddef>
#include <cstring>

namespace dnsstub {

namespace {

constexpr int RESOLVER_FAILURE = -1;

// The caller may pass a name of the previous entry (its h_name, an alias): the lookup
// writes the entry, so the name is taken in first, without heap. Names from replies and
// numeric names fit the copy. A longer one (a long hosts-file line) is read where it
// lies: it can only be numeric text, copied with memmove, or fail before the entry is
// written.
const char *take_name(const char *name, char (&copy)[NAME_TEXT_SIZE + 1]) {
    if (name == nullptr) return nullptr;
    std::size_t n = 0;
    while (n < sizeof copy && name[n] != '\0')
        ++n;
    if (n == sizeof copy) return name;
    std::memcpy(copy, name, n + 1);
    return copy;
}

} // namespace

extern "C" DNSSTUB_API dnsstub_hostent *DNSSTUB_CALL gethostbyname_nt(const char *name) {
    os_cancel_hold whole_call;
    char asked[NAME_TEXT_SIZE + 1];
    name = take_name(name, asked);
    lookup_scope lookup;
    if (!lookup.started()) {
        os_set_error(RESOLVER_FAILURE);
        return nullptr;
    }
    thread_record &record = lookup.record();
    lookup_context &cx = record.lookup;
    dnsstub_hostent *entry = nullptr;
    if (cx.config.options & RESOPT_INET6)
        entry = host_lookup_family(cx, record.hosts, record.aliases, name, ADDR_FAMILY_V6);
    if (entry == nullptr)
        entry = host_lookup_family(cx, record.hosts, record.aliases, name, ADDR_FAMILY_V4);
    // A found entry leaves the code 0 that the report started with.
    if (entry == nullptr) report_end(cx.report, os_get_error());
    return entry;
}

} // namespace dnsstub
