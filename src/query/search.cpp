// Placeholder until the drivers land.
#include "query/query.h"
#include "platform/platform.h"

int last_exchange_code = 0;

int res_mkquery(int, const char *, int, int, std::uint8_t *, int) { return -1; }
int res_send(const std::uint8_t *, int, std::uint8_t *, int) { return -1; }
int res_query(const char *, int, int, std::uint8_t *, int) {
    os_set_error_wsa(WSATRY_AGAIN);
    return -1;
}
int res_querydomain(const char *, const char *, int, int, std::uint8_t *, int) { return -1; }
int res_search(const char *n, int c, int t, std::uint8_t *a, int s) { return res_query(n, c, t, a, s); }
const char *host_alias_find(const char *) { return nullptr; }
