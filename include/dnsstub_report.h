/* dnsstub_report.h: what the calling thread's last lookup did, as data.
 *
 * After gethostbyname_nt, dnsstub_lookup_report copies out the thread's report of that
 * lookup: every attempt at a server and how it ended, per search the reply taken and why
 * it gave no entry, where the entry came from, the addresses found and kept and which
 * limit dropped any, and one cause for the lookup's failure. In the POSIX shared
 * library (version node DNSSTUB_REPORT_0) and in the static archives of both platforms;
 * the 32-bit DLL exports only its six functions and has no report call.
 *
 * The struct only grows at its end. A host passes the size it was built with and gets
 * that prefix filled in; the `size` field says how many bytes the library wrote, so a
 * host built with a newer, larger struct knows which fields an older library left out.
 */
#ifndef DNSSTUB_REPORT_H
#define DNSSTUB_REPORT_H

#include "dnsstub.h"

#include <stddef.h>

/* Attempts kept per lookup (later ones are counted in attempts_dropped), and searches:
 * with the inet6 option, one for AAAA and then one for A. */
#define DNSSTUB_REPORT_ATTEMPTS 24
#define DNSSTUB_REPORT_SEARCHES 2

/* How an attempt at one server ended. Values and words are stable; new ones are added
 * at the end. */
#define DNSSTUB_OUTCOMES(X)                                                                        \
    X(PENDING, "pending")                     /* still running, or the call gave up in it */       \
    X(ANSWERED, "answered")                   /* its reply was taken */                            \
    X(REJECTED, "rejected")                   /* RCODE 2, 4 or 5 over UDP: rcode */                \
    X(TRUNCATED, "truncated")                 /* TC set: asked again over TCP */                   \
    X(TIMED_OUT, "timed_out")                 /* the wait ran out (UDP, or a TCP read) */          \
    X(NOTHING_LISTENING, "nothing_listening") /* a port-unreachable came back */                   \
    X(UNDERSIZED, "undersized")               /* a message under 12 bytes: size */                 \
    X(OVERSIZED, "oversized")                 /* a datagram larger than the buffer */              \
    X(SEND_FAILED, "send_failed")             /* code */                                           \
    X(RECEIVE_FAILED, "receive_failed")       /* code */                                           \
    X(CONNECT_REFUSED, "connect_refused")     /* TCP */                                            \
    X(CONNECT_FAILED, "connect_failed")       /* TCP, code (10060: out of time) */                 \
    X(RESET, "reset")                         /* TCP: the connection was reset */                  \
    X(CLOSED, "closed")                       /* TCP: closed before a reply */                     \
    X(CUT, "cut")                             /* TCP: ended inside a message */                    \
    X(NETWORK_SHUT_DOWN, "network_shut_down") /* the host stopped Winsock under the call */

/* Why a lookup, or one search of it, gave no entry. Values and words are stable; new
 * ones are added at the end. */
#define DNSSTUB_CAUSES(X)                                                                          \
    X(NONE, "none")                           /* an entry came of it */                            \
    X(RESOLVER_FAILURE, "resolver_failure")   /* not initialised, or no thread storage */          \
    X(BAD_NUMBER, "bad_number")               /* numeric text that is no valid address */          \
    X(NAME_TOO_LONG, "name_too_long")         /* over 1024 characters: nothing sent */             \
    X(BAD_NAME, "bad_name")                   /* not encodable in a query: nothing sent */         \
    X(NO_SERVERS, "no_servers")               /* none configured; the hosts file had no entry */   \
    X(UNREACHABLE, "unreachable")             /* nothing came from any server; nor the hosts */    \
    X(HOSTS_UNREADABLE, "hosts_unreadable")   /* no server reached, hosts file unreadable */       \
    X(NO_SOCKET, "no_socket")                 /* a socket could not be opened */                   \
    X(REJECTED, "rejected")                   /* the last server to reply rejected the query */    \
    X(TIMEOUT, "timeout")                     /* some wait ran out, no reply taken */              \
    X(BAD_REPLY, "bad_reply")                 /* undersized or oversized messages */               \
    X(CONNECTION_FAILED, "connection_failed") /* TCP connect refused or failed */                  \
    X(CONNECTION_LOST, "connection_lost")     /* TCP reset, closed or cut */                       \
    X(NETWORK_ERROR, "network_error")         /* a send or receive failed */                       \
    X(NO_REPLY, "no_reply")                   /* no reply taken, for none of the above */          \
    X(NXDOMAIN, "nxdomain")                   /* the reply: the name does not exist */             \
    X(NO_DATA, "no_data")                     /* the reply: no record of the type */               \
    X(SERVER_FAILURE, "server_failure")       /* the reply taken said SERVFAIL (over TCP) */       \
    X(ERROR_RCODE, "error_rcode")             /* the reply taken had another error RCODE */        \
    X(LONG_NAME, "long_name")                 /* a name of 63 characters or more in it */          \
    X(BAD_QUESTION, "bad_question")           /* not the one question with a host name */          \
    X(BAD_RECORD_NAME, "bad_record_name")     /* an owner or alias target no host name */          \
    X(MALFORMED, "malformed")                 /* a record runs past the end of the reply */        \
    X(NO_ADDRESS, "no_address")               /* no address record of the name and type */         \
    X(NO_ROOM, "no_room")                     /* the entry had no room for the addresses */        \
    X(NETWORK_SHUT_DOWN, "network_shut_down") /* the host stopped Winsock under the lookup */      \
    X(NO_RANDOM_SOURCE, "no_random_source")   /* no random bytes for the query: nothing sent */

/* Where the entry came from. */
#define DNSSTUB_SOURCES(X)                                                                         \
    X(NONE, "none")                                                                                \
    X(DNS, "dns")                                                                                  \
    X(HOSTS, "hosts")                                                                              \
    X(NUMERIC, "numeric")

#define DNSSTUB_REPORT_ENUM_OUTCOME(name, word) DNSSTUB_OUTCOME_##name,
#define DNSSTUB_REPORT_ENUM_CAUSE(name, word) DNSSTUB_CAUSE_##name,
#define DNSSTUB_REPORT_ENUM_SOURCE(name, word) DNSSTUB_SOURCE_##name,
enum dnsstub_outcome { DNSSTUB_OUTCOMES(DNSSTUB_REPORT_ENUM_OUTCOME) DNSSTUB_OUTCOME_COUNT };
enum dnsstub_cause { DNSSTUB_CAUSES(DNSSTUB_REPORT_ENUM_CAUSE) DNSSTUB_CAUSE_COUNT };
enum dnsstub_source { DNSSTUB_SOURCES(DNSSTUB_REPORT_ENUM_SOURCE) DNSSTUB_SOURCE_COUNT };

/* The lookup's limits: the longest name looked up, the addresses an entry holds, the
 * bytes of a reply kept, the entry's text storage. */
#define DNSSTUB_NAME_LENGTH_MAX 1024
#define DNSSTUB_ENTRY_ADDRESS_MAX 34
#define DNSSTUB_REPLY_BUFFER_SIZE 1024
#define DNSSTUB_ENTRY_TEXT_SIZE 8192

/* Bits of dropped_by: which limit dropped addresses found in the reply. */
#define DNSSTUB_DROPPED_ENTRY_SLOTS 0x1  /* DNSSTUB_ENTRY_ADDRESS_MAX reached */
#define DNSSTUB_DROPPED_ENTRY_TEXT 0x2   /* the entry's text storage was full */
#define DNSSTUB_DROPPED_REPLY_BUFFER 0x4 /* records past the cut of a TCP reply */

/* One attempt at one server. */
typedef struct dnsstub_report_attempt {
    unsigned char address[4]; /* the server, network order */
    unsigned short port;      /* host order */
    unsigned short query_type;
    unsigned char tcp;     /* 1 over TCP */
    unsigned char outcome; /* enum dnsstub_outcome */
    short rcode;           /* the RCODE of the reply taken or rejected, else -1 */
    /* Messages read past during the attempt: another query's id, from another address
     * or port, the query's id with another question. */
    unsigned short stale;
    unsigned short other_sender;
    unsigned short other_question;
    unsigned short size;      /* the bytes of the message that ended it (an undersized one) */
    int code;                 /* the platform code the attempt ended with, or 0 */
    char query_type_name[12]; /* the query type's mnemonic, e.g. "AAAA" */
} dnsstub_report_attempt;

/* One search: one query type asked of the servers. */
typedef struct dnsstub_report_search {
    unsigned short query_type;
    unsigned char sent;          /* the exchange ran */
    unsigned char heard;         /* something came from a server: no hosts-file fallback */
    unsigned char hosts_tried;   /* the hosts file was read after the exchange */
    unsigned char authoritative; /* the reply taken had AA set */
    unsigned char reply_cut;     /* the reply taken was longer than the buffer */
    unsigned char reserved;
    short rcode;              /* the reply taken, or -1 */
    unsigned short ancount;   /* the reply taken */
    int reply_length;         /* the reply taken, as announced */
    int exchange_code;        /* the exchange's code when it took no reply, else 0 */
    int cause;                /* enum dnsstub_cause: why this search gave no entry */
    int code;                 /* the last-error code this search left */
    char query_type_name[12]; /* the query type's mnemonic, e.g. "AAAA" */
} dnsstub_report_search;

typedef struct dnsstub_report {
    unsigned int size;   /* the bytes the library wrote */
    int code;            /* the last-error code the lookup left */
    int cause;           /* enum dnsstub_cause: the lookup's one failure cause */
    int source;          /* enum dnsstub_source */
    int server_count;    /* servers configured when the lookup started */
    int through_alias;   /* 1: the name was replaced through HOSTALIASES */
    int addresses_found; /* address records of the name and type in the reply */
    int addresses_kept;
    int dropped_by; /* DNSSTUB_DROPPED_* bits */
    int search_count;
    int attempt_count;
    int attempts_dropped; /* attempts past DNSSTUB_REPORT_ATTEMPTS, not kept */
    dnsstub_report_search searches[DNSSTUB_REPORT_SEARCHES];
    dnsstub_report_attempt attempts[DNSSTUB_REPORT_ATTEMPTS];
} dnsstub_report;

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the calling thread's report of its last lookup into the first `size` bytes of
 * *report (at most sizeof(dnsstub_report) of them), searches and attempts past their
 * counts zeroed; returns the bytes written, also left in report->size. 0 and nothing
 * written for a null pointer or a size below that of the size field. Sets no code. */
DNSSTUB_API size_t DNSSTUB_CALL dnsstub_lookup_report(dnsstub_report *report, size_t size);

#ifdef __cplusplus
}
#endif

#define DNSSTUB_REPORT_WORD_OUTCOME(name, word)                                                    \
    case DNSSTUB_OUTCOME_##name:                                                                   \
        return word;
#define DNSSTUB_REPORT_WORD_CAUSE(name, word)                                                      \
    case DNSSTUB_CAUSE_##name:                                                                     \
        return word;
#define DNSSTUB_REPORT_WORD_SOURCE(name, word)                                                     \
    case DNSSTUB_SOURCE_##name:                                                                    \
        return word;

/* The stable lower-case word of an outcome, a cause or a source; "unknown" for a value
 * this header does not know (one a newer library added). */
static DNSSTUB_INLINE const char *dnsstub_outcome_word(int outcome) {
    switch (outcome) { DNSSTUB_OUTCOMES(DNSSTUB_REPORT_WORD_OUTCOME) }
    return "unknown";
}
static DNSSTUB_INLINE const char *dnsstub_cause_word(int cause) {
    switch (cause) { DNSSTUB_CAUSES(DNSSTUB_REPORT_WORD_CAUSE) }
    return "unknown";
}
static DNSSTUB_INLINE const char *dnsstub_source_word(int source) {
    switch (source) { DNSSTUB_SOURCES(DNSSTUB_REPORT_WORD_SOURCE) }
    return "unknown";
}

/* The name of an RCODE (RFC 1035, RFC 2136), or null for one without a name here. */
static DNSSTUB_INLINE const char *dnsstub_rcode_name(int rcode) {
    switch (rcode) {
    case 0:
        return "NOERROR";
    case 1:
        return "FORMERR";
    case 2:
        return "SERVFAIL";
    case 3:
        return "NXDOMAIN";
    case 4:
        return "NOTIMP";
    case 5:
        return "REFUSED";
    case 6:
        return "YXDOMAIN";
    case 7:
        return "YXRRSET";
    case 8:
        return "NXRRSET";
    case 9:
        return "NOTAUTH";
    case 10:
        return "NOTZONE";
    default:
        return 0;
    }
}

#endif /* DNSSTUB_REPORT_H */
