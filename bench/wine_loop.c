/* Serial lookups through the Win32 DLL beside a raw Winsock loop, for a run under Wine:
 *   wine_loop.exe dnsstub|raw SERVER NAME COUNT
 * "raw" sends a hand-built A query and reads its reply over a fresh UDP socket per query,
 * the floor of the library's one socket per attempt. Prints the rate. */
#include <winsock2.h>

#include "dnsstub.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int build_query(const char *name, unsigned char *q, int size) {
    int n = 12;
    memset(q, 0, 12);
    q[2] = 0x01; /* RD */
    q[5] = 1;    /* one question */
    while (*name) {
        const char *dot = strchr(name, '.');
        int len = dot ? (int)(dot - name) : (int)strlen(name);
        if (len == 0 || len > 63 || n + len + 6 > size) return -1;
        q[n++] = (unsigned char)len;
        memcpy(q + n, name, (size_t)len);
        n += len;
        name += len + (dot ? 1 : 0);
    }
    q[n++] = 0;
    q[n++] = 0;
    q[n++] = 1; /* A */
    q[n++] = 0;
    q[n++] = 1; /* IN */
    return n;
}

static int raw_lookup(const struct sockaddr_in *server, unsigned char *q, int n, unsigned id) {
    unsigned char reply[1024];
    struct timeval wait = {4, 0};
    fd_set readable;
    int got;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return 0;
    q[0] = (unsigned char)(id >> 8);
    q[1] = (unsigned char)id;
    got = sendto(s, (const char *)q, n, 0, (const struct sockaddr *)server, sizeof *server) == n;
    if (got) {
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        got = select(0, &readable, NULL, NULL, &wait) == 1 &&
              recvfrom(s, (char *)reply, sizeof reply, 0, NULL, NULL) >= 12 && reply[0] == q[0] &&
              reply[1] == q[1];
    }
    closesocket(s);
    return got;
}

int main(int argc, char **argv) {
    struct sockaddr_in server;
    unsigned char q[512];
    LARGE_INTEGER frequency, start, end;
    int count, i, failures = 0, n;
    WSADATA data;
    if (argc != 5 || (strcmp(argv[1], "dnsstub") != 0 && strcmp(argv[1], "raw") != 0)) {
        fprintf(stderr, "usage: %s dnsstub|raw SERVER NAME COUNT\n", argv[0]);
        return 2;
    }
    count = atoi(argv[4]);
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    server.sin_addr.s_addr = inet_addr(argv[2]);
    if (WSAStartup(0x101, &data) != 0 || res_init() != 0) return 1;
    res_addnameserver(&server.sin_addr);
    n = build_query(argv[3], q, sizeof q);
    if (n < 0) return 2;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (i = 0; i < count; ++i) {
        if (argv[1][0] == 'd')
            failures += gethostbyname_nt(argv[3]) == NULL;
        else
            failures += !raw_lookup(&server, q, n, (unsigned)i);
    }
    QueryPerformanceCounter(&end);
    printf("mode=%s count=%d failures=%d rate=%.1f\n", argv[1], count, failures,
           count / ((double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart));
    return failures != 0;
}
