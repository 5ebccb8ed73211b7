/* A shared library built against the C library alone: its inet_aton reference was
 * bound to the C library's version at link time and must stay there in a process that
 * also holds dnsstub. */
#define _GNU_SOURCE 1
#include "probe.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <stddef.h>

int probe_inet_aton(const char *text, unsigned char out[4]) {
    struct in_addr a;
    int ok = inet_aton(text, &a);
    const unsigned char *b = (const unsigned char *)&a.s_addr;
    for (int i = 0; i < 4; ++i)
        out[i] = ok ? b[i] : 0;
    return ok;
}

const char *probe_inet_aton_library(void) {
    Dl_info info;
    if (dladdr((void *)&inet_aton, &info) == 0 || info.dli_fname == NULL) return "?";
    return info.dli_fname;
}
