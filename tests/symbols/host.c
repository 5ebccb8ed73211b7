/* A host program linked with dnsstub and with the probe library. Its own inet_aton is
 * dnsstub's; the probe library's stays the C library's. Exit status 0 when both hold. */
#define _GNU_SOURCE 1
#include <dnsstub.h>

#include "probe.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static const char *library_of(void *function) {
    Dl_info info;
    if (dladdr(function, &info) == 0 || info.dli_fname == NULL) return "?";
    return info.dli_fname;
}

static int named(const char *path, const char *stem) {
    const char *base = strrchr(path, '/');
    return strncmp(base ? base + 1 : path, stem, strlen(stem)) == 0;
}

int main(void) {
    int failures = 0;
    /* The first part shifted out: dnsstub reads 1 and 0.1.1.1, the C library refuses. */
    const char *text = "256.1.1.1";
    struct in_addr own;
    memset(&own, 0xAA, sizeof own);
    int own_ok = inet_aton(text, &own);
    const unsigned char *b = (const unsigned char *)&own.s_addr;
    printf("host: %d %u.%u.%u.%u from %s\n", own_ok, b[0], b[1], b[2], b[3],
           library_of((void *)&inet_aton));
    if (own_ok != 1 || b[0] != 0 || b[1] != 1 || b[2] != 1 || b[3] != 1) ++failures;
    if (!named(library_of((void *)&inet_aton), "libdnsstub.so")) ++failures;

    unsigned char other[4];
    int other_ok = probe_inet_aton(text, other);
    printf("probe library: %d from %s\n", other_ok, probe_inet_aton_library());
    if (other_ok != 0) ++failures;
    if (!named(probe_inet_aton_library(), "libc.so")) ++failures;
    return failures == 0 ? 0 : 1;
}
