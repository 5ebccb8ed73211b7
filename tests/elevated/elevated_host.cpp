// A host program for the elevated-rights test: says whether the loader ran it as
// privileged, then looks up each name of its command line (no server: the hosts file
// answers) and prints the first address or "none".
#include "dnsstub.h"

#include <cstdio>
#include <sys/auxv.h>

int main(int argc, char **argv) {
    std::printf("secure=%lu\n", getauxval(AT_SECURE));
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
