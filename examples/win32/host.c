/* A host application of dnsstub.dll: loads the library at run time, configures one name
 * server and looks a name up, printing the host entry and the last-error code.
 *
 *   dnsstub_host SERVER NAME [DLL]      e.g. dnsstub_host 127.0.0.2 www.example.com
 *
 * Exit status: 0 when the name was found, 1 when the lookup failed, 2 on a usage or
 * loading error. */
#include "dnsstub.h"

#include <stdio.h>
#include <windows.h>

typedef int(DNSSTUB_CALL *res_init_fn)(void);
typedef void(DNSSTUB_CALL *res_config_fn)(int, int);
typedef int(DNSSTUB_CALL *res_addnameserver_fn)(const struct in_addr *);
typedef struct hostent *(DNSSTUB_CALL *gethostbyname_nt_fn)(const char *);
typedef int(DNSSTUB_CALL *authoritative_fn)(void);
typedef int(DNSSTUB_CALL *inet_aton_fn)(const char *, struct in_addr *);

struct dnsstub_exports {
    res_init_fn res_init;
    res_config_fn res_config;
    res_addnameserver_fn res_addnameserver;
    gethostbyname_nt_fn gethostbyname_nt;
    authoritative_fn is_authoritative_answer;
    inet_aton_fn inet_aton;
};

/* GetProcAddress gives a generic function pointer; each export has its own type. */
static void (*find(HMODULE dll, const char *name))(void) {
    FARPROC p = GetProcAddress(dll, name);
    if (p == NULL) fprintf(stderr, "export %s not found (error %lu)\n", name, GetLastError());
    return (void (*)(void))p;
}

static int load(HMODULE dll, struct dnsstub_exports *x) {
    x->res_init = (res_init_fn)find(dll, "res_init");
    x->res_config = (res_config_fn)find(dll, "res_config");
    x->res_addnameserver = (res_addnameserver_fn)find(dll, "res_addnameserver");
    x->gethostbyname_nt = (gethostbyname_nt_fn)find(dll, "gethostbyname_nt");
    x->is_authoritative_answer = (authoritative_fn)find(dll, "IsAuthoritativeAnswer");
    x->inet_aton = (inet_aton_fn)find(dll, "inet_aton");
    return x->res_init && x->res_config && x->res_addnameserver && x->gethostbyname_nt &&
           x->is_authoritative_answer && x->inet_aton;
}

static void print_address(short family, const unsigned char *a) {
    if (family == DNSSTUB_AF_INET) {
        printf("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        return;
    }
    /* IPv6 (family 24): eight groups, unshortened. */
    for (int i = 0; i < 16; i += 2)
        printf("%s%x", i ? ":" : "", (unsigned)(a[i] << 8 | a[i + 1]));
}

static void print_entry(const struct hostent *h) {
    printf("name: %s\n", h->h_name);
    for (char **alias = h->h_aliases; alias && *alias; ++alias)
        printf("alias: %s\n", *alias);
    printf("family: %d length: %d\n", h->h_addrtype, h->h_length);
    for (char **addr = h->h_addr_list; addr && *addr; ++addr) {
        printf("address: ");
        print_address(h->h_addrtype, (const unsigned char *)*addr);
        printf("\n");
    }
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s SERVER NAME [DLL]\n", argv[0]);
        return 2;
    }
    const char *dll_path = argc == 4 ? argv[3] : "dnsstub.dll";
    HMODULE dll = LoadLibraryA(dll_path);
    if (dll == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", dll_path, GetLastError());
        return 2;
    }
    struct dnsstub_exports x;
    if (!load(dll, &x)) return 2;

    struct in_addr server;
    if (!x.inet_aton(argv[1], &server)) {
        fprintf(stderr, "not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    if (x.res_init() != 0) {
        fprintf(stderr, "res_init failed (error %d)\n", WSAGetLastError());
        return 2;
    }
    x.res_config(2, 1); /* 2 s per server, one pass */
    if (x.res_addnameserver(&server) != 0) {
        fprintf(stderr, "res_addnameserver failed\n");
        return 2;
    }

    struct hostent *h = x.gethostbyname_nt(argv[2]);
    int code = WSAGetLastError();
    if (h != NULL) print_entry(h);
    printf("WSAGetLastError: %d\n", code);
    printf("authoritative: %d\n", x.is_authoritative_answer());
    /* The library keeps no resources that need unloading; FreeLibrary is harmless. */
    FreeLibrary(dll);
    return h != NULL ? 0 : 1;
}
