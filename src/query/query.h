// The query engine: building a query, exchanging it with the servers, and the query
// and search drivers with the host-alias file. Failures return -1 with a code in the
// last-error slot.
#pragma once

#include <cstdint>

constexpr int QUERY_BUFFER_SIZE = 1024;

// A standard query for name/class/type in buffer: its length (16 + the name's), or -1.
int res_mkquery(int opcode, const char *name, int qclass, int qtype, std::uint8_t *buffer,
                int buffer_length);

// Exchanges query with the configured servers: the accepted reply's length (for a TCP
// reply cut to fit answer_size, the announced length, TC set in the stored header).
int res_send(const std::uint8_t *query, int query_length, std::uint8_t *answer, int answer_size);

// The code the last exchange ended with when every pass went by without an accepted
// reply (10061: no server was reached at all); 0 after an accepted reply, and reset to
// 0 by every res_query before it builds its query.
extern int last_exchange_code;

// Query one name; the reply length, or -1 with 11001-11004 (or -1) set.
int res_query(const char *name, int qclass, int qtype, std::uint8_t *answer, int answer_size);
int res_querydomain(const char *name, const char *domain, int qclass, int qtype,
                    std::uint8_t *answer, int answer_size);
int res_search(const char *name, int qclass, int qtype, std::uint8_t *answer, int answer_size);

// The name the HOSTALIASES file gives for `name`, in a static buffer kept until the next
// successful call; or null.
const char *host_alias_find(const char *name);
