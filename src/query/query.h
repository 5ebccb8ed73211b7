// The query engine: building a query, exchanging it with the servers, and the query
// and search drivers with the host-alias file. Failures return -1 with a code in the
// last-error slot.
#pragma once

#include "frame/frame.h"

#include <cstdint>

namespace dnsstub {

constexpr int QUERY_BUFFER_SIZE = 1024;
constexpr int HOST_ALIAS_RESULT_SIZE = 1025;

// The query layer's part of a thread's record: the last host-alias result, kept until
// the next one.
struct host_alias_buffer {
    char result[HOST_ALIAS_RESULT_SIZE]{};
};

// A standard query for name/class/type in buffer: its length (16 + the name's), or -1.
// The query id is used up once the buffer holds a header (12 bytes or more), even when
// the name does not fit; a null name or buffer fails before that. The name writer may
// leave a code (10040), and a random source that gives no id its own, with
// ids.source_failed set. `options` are the lookup's: RESOPT_RECURS sets RD, RESOPT_DEBUG
// traces the call; `ids` is the thread's block of random bytes the id comes from.
int res_mkquery(std::uint32_t options, random_pool &ids, int opcode, const char *name, int qclass,
                int qtype, std::uint8_t *buffer, int buffer_length);

// Exchanges query with the configured servers: the accepted reply's length (for a TCP
// reply cut to fit answer_size, the announced length, TC set in the stored header).
// answer serves as the receive buffer throughout. -1 with 22 (answer_size below 12, a
// null buffer, a query outside 12-65535 bytes), 10060 (some server reached, none
// answered), 10061 (no server reached) or the code of the last failed stream step; no
// socket is left open.
int res_send(lookup_context &cx, const std::uint8_t *query, int query_length, std::uint8_t *answer,
             int answer_size);

// How the exchange ended is left in the report's search: exchange_code, heard, cause.

// Query one name; the reply length, or -1 with 11001-11004 (or -1) set: 11002, with a
// log record, when no query id can be drawn.
int res_query(lookup_context &cx, const char *name, int qclass, int qtype, std::uint8_t *answer,
              int answer_size);
// res_query for a name of at most 1024 characters, one trailing dot dropped; a longer
// name fails with 11003 before anything is built.
int res_querydomain(lookup_context &cx, const char *name, int qclass, int qtype,
                    std::uint8_t *answer, int answer_size);
// A dotless name listed in the lookup's host-alias file is queried as its target, as
// written (the target kept in `aliases`); any other name goes through res_querydomain.
// One query per call.
int res_search(lookup_context &cx, host_alias_buffer &aliases, const char *name, int qclass,
               int qtype, std::uint8_t *answer, int answer_size);

// The name the lookup's host-alias file (lookup_host_aliases) gives for `name`, in
// `aliases` until its next successful call; or null. Reads the file afresh on every call
// and leaves the last-error slot as it found it.
const char *host_alias_find(lookup_context &cx, host_alias_buffer &aliases, const char *name);

// ---- Inner steps of the exchange ------------------------------------------------------
// 1 when the reply holds every question of the query (same QDCOUNT, names compared
// without ASCII case, or byte for byte with exact_case), 0 when not, -1 when a header or
// the query's questions cannot be read. A reply question that cannot be read, one running
// past reply_end included, does not refuse the reply. Never reads outside either range;
// sets no code.
int reply_questions_match(const std::uint8_t *query, const std::uint8_t *query_end,
                          const std::uint8_t *reply, const std::uint8_t *reply_end,
                          bool exact_case = false);
// What the exchange does with one received message.
enum class reply_verdict {
    accept,         // the reply to take
    undersized,     // shorter than a header: the server is marked bad
    stale_id,       // another query's id: read past
    wrong_question, // the query's id, not its question: read past
    rejected,       // UDP: RCODE 2, 4 or 5, the server is marked bad
    truncated,      // UDP: TC set, the server is asked again by TCP
};

// Whether a message of `received` bytes begins with the query's id.
bool carries_query_id(const std::uint8_t *query, const std::uint8_t *reply, int received);
// Same address and port.
bool same_endpoint(const server_address &a, const server_address &b);
// Whether an error queued on the exchange's socket ends the attempt at `server`: an ICMP
// error about a datagram to that server whose quoted payload begins with the query's id,
// or one the platform shows nothing of. Anyone can send the rest.
bool error_names_query(const os_datagram_error &e, const server_address &server,
                       const std::uint8_t *query);

// A datagram of `received` bytes at reply, from the server asked. One without the
// query's id, however short, is stale. With exact_case the question must carry the
// query's name in its very letter case. Reads those bytes and the query's, nothing else;
// sets no code.
reply_verdict judge_datagram(const std::uint8_t *query, int query_length, const std::uint8_t *reply,
                             int received, bool exact_case = false);
// A TCP message of which `kept` bytes are stored at reply (the rest, if any, was not
// kept). One without questions is taken, as is any RCODE and TC bit; one whose questions
// are not the query's is read past. Reads the kept bytes and the query's, nothing else;
// sets no code. exact_case as for a datagram.
reply_verdict judge_stream_message(const std::uint8_t *query, int query_length,
                                   const std::uint8_t *reply, int kept, bool exact_case = false);

// ---- The letter case of the name asked (RES_OPTIONS randomcase) ------------------------
// Gives each ASCII letter of the wire name at name (size bytes, uncompressed) a case
// from the thread's random bytes, in one draw: true, or false with the slot set and
// pool.source_failed when the source gives nothing.
bool randomise_name_case(random_pool &pool, std::uint8_t *name, int size);
// Writes `asked` (size bytes, the name as the caller spelt it) over the question name of
// the reply (reply_size bytes) when that is the same name but for letter case.
void restore_name_case(std::uint8_t *reply, int reply_size, const std::uint8_t *asked, int size);

} // namespace dnsstub
