// A host program for the elevated-rights test: says whether the loader ran it as
// privileged, then looks up each name of its command line (no server: the hosts file
// answers) and prints the first address or "none". glibc's loader drops RES_OPTIONS and
// HOSTALIASES from a privileged program's environment; HELPER_RES_OPTIONS and
// HELPER_HOSTALIASES put them back, as a C library that keeps them would leave them.
#include "dnsstub.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/auxv.h>

int main(int argc, char **argv) {
    std::printf("secure=%lu\n", getauxval(AT_SECURE));
    for (const char *name : {"RES_OPTIONS", "HOSTALIASES"}) {
        const std::string helper = std::string("HELPER_") + name;
        if (const char *value = std::getenv(helper.c_str())) setenv(name, value, 1);
    }
    std::fflush(stdout);
    res_init();
    for (int i = 1; i < argc; ++i) {
        const dnsstub_hostent *e = gethostbyname_nt(argv[i]);
        if (e == nullptr || e->h_addr_list[0] == nullptr || e->h_length != 4) {
            std::printf("%s: none\n", argv[i]);
            continue;
        }
        const auto *a = reinterpret_cast<const unsigned char *>(e->h_addr_list[0]);
        std::printf("%s: %u.%u.%u.%u\n", argv[i], a[0], a[1], a[2], a[3]);
    }
    return 0;
}
