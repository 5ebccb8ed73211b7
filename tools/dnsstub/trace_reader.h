// Reads back the library's debug trace of one lookup: the searches it made, the servers
// it asked and how each attempt ended, the reply it accepted. Only what the trace lines
// say is taken; a line the reader does not know is passed over.
#pragma once

#include <string>
#include <vector>

enum class attempt_end {
    none,        // the trace says nothing more of this attempt
    answered,    // the reply was accepted
    timed_out,   // ";; timeout"
    rejected,    // "server rejected query:", with the reply's status in `detail`
    unreachable, // recvfrom failed with the port-unreachable report
    truncated,   // TC set: the same server is asked again over TCP
    failed,      // another error line; `detail` says which
};

struct attempt {
    std::string address;
    bool tcp = false;
    attempt_end end = attempt_end::none;
    std::string detail;
};

// One call of the library's search: the name goes to the servers once.
struct search_trace {
    std::string name;
    int type = 0;         // query type of ";; res_query(name, class, type)"
    bool queried = false; // res_query ran (a name over 1024 characters stops before)
    bool mkquery_failed = false;
    bool send_error = false; // the exchange accepted no reply
    bool accepted = false;   // ";; got answer:"
    bool cut = false;        // a TCP reply was longer than the library's buffer
    int rcode = -1;          // from ";; rcode = N, ancount=M"
    int ancount = -1;
    std::string exchange_error; // the exchange could not even start (a socket)
    std::vector<attempt> attempts;
    // Names of the accepted reply: its question and the owners and CNAME targets of its
    // answers, as the dump writes them (without the final dot).
    std::vector<std::string> reply_names;
};

struct lookup_trace {
    std::vector<search_trace> searches;
};

// `unreachable` is the error text that marks a port-unreachable (tool_platform.h), or null.
lookup_trace read_trace(const std::string &text, const char *unreachable);

// The RCODE mnemonic the message dumps use.
std::string rcode_name(int rcode);
