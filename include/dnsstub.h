/* dnsstub: a DNS stub resolver library.
 *
 * Six exports: res_init, res_config, res_addnameserver, gethostbyname_nt,
 * IsAuthoritativeAnswer and inet_aton. Failures leave a code in the calling thread's
 * last-error slot, read with WSAGetLastError (on POSIX hosts the library exports that
 * name and its three companions itself).
 *
 * Threads: lookups may run on several threads at once. Each thread has its own host
 * entry, valid until that thread's next lookup, and each call its own sockets. The
 * configuration (res_init, res_config, res_addnameserver, RES_OPTIONS) is one for the
 * process and may be changed while lookups run: a lookup works with a copy taken as it
 * starts, so a change affects only lookups that start after it. IsAuthoritativeAnswer
 * reports the last reply accepted on any thread. The environment variables the library
 * reads must not change while lookups run.
 */
#ifndef DNSSTUB_H
#define DNSSTUB_H

#ifdef _WIN32
/* <windows.h> may have brought the Winsock 1.1 header already, which declares all this
 * header needs; <winsock2.h> after it would only warn. */
#if !defined(_WINSOCKAPI_) || defined(_WINSOCK2API_)
#include <winsock2.h>
#endif
#define DNSSTUB_CALL __cdecl
#define DNSSTUB_API
#define DNSSTUB_NOTHROW
typedef struct hostent dnsstub_hostent;
#else
#include <netinet/in.h>
#include <stdint.h>
#define DNSSTUB_CALL
#if defined(DNSSTUB_BUILDING)
#define DNSSTUB_API __attribute__((visibility("default")))
#else
#define DNSSTUB_API
#endif
#if defined(__GLIBC__) && defined(__THROW)
/* inet_aton and res_init as the C library's headers declare them, so that <arpa/inet.h>
 * and <resolv.h> may come before or after this header, in C and C++. */
#define DNSSTUB_NOTHROW __THROW
/* <resolv.h> renames res_init to the C library's __res_init. Whichever header comes
 * first, res_init stays dnsstub's: the rename is undone here, or leads back here. */
#undef res_init
#define __res_init res_init
#else
#define DNSSTUB_NOTHROW
#endif
/* The layout of the Winsock hostent. */
typedef struct dnsstub_hostent {
    char *h_name;
    char **h_aliases;
    short h_addrtype;
    short h_length;
    char **h_addr_list;
} dnsstub_hostent;
#endif

#include "dnsstub_version.h"

/* Address families of h_addrtype: 24 for IPv6 on every platform. */
#define DNSSTUB_AF_INET 2
#define DNSSTUB_AF_INET6 24

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the network and resets the resolver: default time-out 4 s and 1 pass where
 * those are 0, the server table emptied, RES_OPTIONS read. 0, or -1 when the network
 * cannot be started. Add servers after calling it. */
DNSSTUB_API int DNSSTUB_CALL res_init(void) DNSSTUB_NOTHROW;

/* Base time-out per server in seconds, and passes over the servers; stored unchanged. */
DNSSTUB_API void DNSSTUB_CALL res_config(int retransmit_seconds, int retry_count);

/* Adds one IPv4 name server (network byte order), up to six. 0 when added or already
 * present; -1 for a null pointer or a full table. */
DNSSTUB_API int DNSSTUB_CALL res_addnameserver(const struct in_addr *address);

/* Looks a host name or numeric address up. A pointer to the calling thread's entry,
 * valid until that thread's next lookup, with the last-error slot 0; or null with the
 * slot holding 11001 (not found), 11002 (try again), 11003 (no recovery), 11004 (no
 * data) or -1 (resolver not initialised, the thread's storage not available, or hosts
 * file unreadable). */
DNSSTUB_API dnsstub_hostent *DNSSTUB_CALL gethostbyname_nt(const char *name);

/* 1 when the last reply accepted from a name server, on any thread, carried the AA bit,
 * else 0; 1 before any reply was accepted. */
DNSSTUB_API int DNSSTUB_CALL IsAuthoritativeAnswer(void);

/* Classic dotted IPv4 text (1 to 4 parts, decimal, octal or hexadecimal): 1 and the
 * address stored through addr (unless null), or 0. */
DNSSTUB_API int DNSSTUB_CALL inet_aton(const char *text, struct in_addr *addr) DNSSTUB_NOTHROW;

#ifndef _WIN32
/* The thread's last-error slot, one value behind all four names, as on Windows. */
DNSSTUB_API int DNSSTUB_CALL WSAGetLastError(void);
DNSSTUB_API void DNSSTUB_CALL WSASetLastError(int code);
DNSSTUB_API uint32_t DNSSTUB_CALL GetLastError(void);
DNSSTUB_API void DNSSTUB_CALL SetLastError(uint32_t code);
#endif

#ifdef __cplusplus
}
#endif

/* The codes gethostbyname_nt leaves in the last-error slot, named as Winsock names them. */
#ifndef WSAHOST_NOT_FOUND
#define WSAHOST_NOT_FOUND 11001
#endif
#ifndef WSATRY_AGAIN
#define WSATRY_AGAIN 11002
#endif
#ifndef WSANO_RECOVERY
#define WSANO_RECOVERY 11003
#endif
#ifndef WSANO_DATA
#define WSANO_DATA 11004
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define DNSSTUB_INLINE inline
#elif defined(__GNUC__)
#define DNSSTUB_INLINE __inline__
#elif defined(_MSC_VER)
#define DNSSTUB_INLINE __inline
#else
#define DNSSTUB_INLINE
#endif

/* A short English text for a code of gethostbyname_nt; in this header only, so that
 * nothing is exported for it. */
static DNSSTUB_INLINE const char *dnsstub_error_text(int code) {
    switch (code) {
    case 0:
        return "no error";
    case WSAHOST_NOT_FOUND:
        return "host not found";
    case WSATRY_AGAIN:
        return "try again: no reply was accepted";
    case WSANO_RECOVERY:
        return "no recovery: bad name or unusable reply";
    case WSANO_DATA:
        return "no data: the name has no record of the type asked";
    case -1:
        return "resolver not initialised, or hosts file unreadable";
    default:
        return "unknown code";
    }
}

#endif /* DNSSTUB_H */
