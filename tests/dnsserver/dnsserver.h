// The scripted test server's pieces: its own DNS names, message codec and scenario
// tables. Independent of the library under test on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dnsserver {

using bytes = std::vector<std::uint8_t>;

// A domain name as its labels (raw bytes, no final empty label); the root is empty.
using dname = std::vector<std::string>;

constexpr std::size_t HEADER_SIZE = 12;
constexpr std::size_t MAX_NAME_WIRE = 255;
constexpr std::size_t MAX_LABEL = 63;
constexpr std::size_t UDP_LIMIT = 512;

constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t TYPE_NS = 2;
constexpr std::uint16_t TYPE_CNAME = 5;
constexpr std::uint16_t TYPE_SOA = 6;
constexpr std::uint16_t TYPE_PTR = 12;
constexpr std::uint16_t TYPE_MX = 15;
constexpr std::uint16_t TYPE_TXT = 16;
constexpr std::uint16_t TYPE_AAAA = 28;
constexpr std::uint16_t CLASS_IN = 1;

constexpr std::uint8_t RCODE_FORMERR = 1;
constexpr std::uint8_t RCODE_NXDOMAIN = 3;

// Presentation text (escapes \. and \DDD, final dot optional, "." the root) to labels;
// nothing on a malformed name or one longer than 255 wire bytes.
std::optional<dname> parse_name(const std::string &text);
// Labels to text without the final dot ("." for the root); unprintable bytes as \DDD.
std::string name_text(const dname &name);
bool same_name(const dname &a, const dname &b); // ASCII case-insensitive

// Dotted-quad and IPv6 text to address bytes; false on anything malformed.
bool parse_ipv4(const std::string &text, std::uint8_t out[4]);
bool parse_ipv6(const std::string &text, std::uint8_t out[16]);

// Record data as fixed bytes and names; the names are compressed when written.
struct rdata_part {
    bool is_name = false;
    bytes fixed;
    dname name;
};

struct record {
    dname owner;
    std::uint16_t type = 0;
    std::uint16_t rclass = CLASS_IN;
    std::uint32_t ttl = 0;
    std::vector<rdata_part> rdata;
};

enum class step_kind {
    answer,
    stale,
    tc,
    raw,
    raw_exact,
    delay,
    spoof_addr,
    spoof_port,
    short_message,
    overlong,
    reset,
    close,
    trickle,
};

struct step {
    step_kind kind = step_kind::answer;
    bytes data;    // raw, raw_exact
    int value = 0; // delay and trickle (ms), overlong (extra bytes)
};

struct modifiers {
    bool aa = true;
    bool ra = false;
    int rcode = -1; // -1: from the table lookup
    std::optional<dname> qname;
    bool no_question = false;
    bool empty = false;
    bool big = false;
};

struct rule {
    std::vector<step> steps;
    modifiers mods;
};

struct rule_line {
    bool any = false; // "*"
    int first = 0;
    int last = 0;
    std::optional<dname> name; // "name=NAME": every query for NAME, whatever its number
    rule what;
};

// What the TCP listener does with connections.
enum class listener_mode {
    serve,   // accepts and runs the tcp rules
    full,    // never accepts; its accept queue is full before the server is ready
    no_read, // accepts, then neither reads nor writes until the deadline
    none,    // no TCP socket at all: a connect is refused
};

struct scenario {
    listener_mode listener = listener_mode::serve;
    std::vector<record> records;
    std::vector<rule_line> udp;
    std::vector<rule_line> tcp;
};

// Reads a scenario; on a bad line returns nothing with "line N: reason" in `error`.
std::optional<scenario> parse_scenario(const std::string &text, std::string &error);

struct query_info;

// The rule of the k-th query on a transport, asking for `qname` (null: not decoded): the
// last numbered line covering k or name line naming qname, else the last "*" line, else
// a plain answer.
const rule &rule_for(const std::vector<rule_line> &lines, int k, const dname *qname);

// The parts of a query the server looks at.
struct query_info {
    bool decoded = false;
    std::uint16_t id = 0;
    std::uint8_t flags = 0; // byte 2 of the header
    dname qname;
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
};

// Decodes the header and the first question (compression pointers followed, bounded).
query_info decode_query(const std::uint8_t *msg, std::size_t size);

// The reply to `query` from the table, shaped by `mods`; with `truncated`, TC set and
// only header and question.
bytes build_reply(const query_info &query, const scenario &table, const modifiers &mods,
                  bool truncated);

} // namespace dnsserver
