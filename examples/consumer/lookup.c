/* A minimal host program: one optional name server, one lookup, the host entry printed. */
#include <dnsstub.h>

#include <stdio.h>
#include <string.h>

/* Runs in a fixed order: res_init, the optional server, res_config, then the single lookup, whose
   returned entry supplies the name and the null-terminated alias and address lists. Usage and
   server errors exit with 2, a failed res_init or lookup with 1. */
static void print_address(const dnsstub_hostent *host, const unsigned char *a) {
    if (host->h_addrtype == DNSSTUB_AF_INET) {
        printf("  address %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
        return;
    }
    printf("  address ");
    /* Each byte pair forms one group, high byte first: 0x20, 0x01 prints 2001. Zero groups print
       as 0, never shortened. */
    for (int i = 0; i < 16; i += 2)
        printf("%s%x", i ? ":" : "", (unsigned)(a[i] << 8 | a[i + 1]));
    printf("\n");
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s NAME [SERVER]\n", argv[0]);
        return 2;
    }
    if (res_init() != 0) {
        fprintf(stderr, "res_init failed\n");
        return 1;
    }
    if (argc == 3) {
        struct in_addr server;
        /* inet_aton reports success as nonzero, res_addnameserver as zero. */
        if (!inet_aton(argv[2], &server) || res_addnameserver(&server) != 0) {
            fprintf(stderr, "bad server address: %s\n", argv[2]);
            return 2;
        }
    }
    res_config(1, 1);
    dnsstub_hostent *host = gethostbyname_nt(argv[1]);
    if (host == NULL) {
        printf("%s: error %d\n", argv[1], WSAGetLastError());
        return 1;
    }
    printf("name %s\n", host->h_name);
    for (char **alias = host->h_aliases; *alias; ++alias)
        printf("  alias %s\n", *alias);
    for (char **addr = host->h_addr_list; *addr; ++addr)
        print_address(host, (const unsigned char *)*addr);
    printf("authoritative %d\n", IsAuthoritativeAnswer());
    return 0;
}
