// What the command prints for one looked-up name: the entry, the failure line, the
// timing line of -v and the JSON object, all from the exports' results and the trace.
#pragma once

#include "trace_reader.h"

#include <string>
#include <vector>

enum exit_status : int {
    EXIT_FOUND = 0,
    EXIT_NOT_FOUND = 1,
    EXIT_USAGE = 2,
    EXIT_TEMPORARY = 3,
    EXIT_OTHER = 4,
};

struct lookup_result {
    std::string query;
    int code = 0;
    int authoritative = 1;
    std::string name;
    std::vector<std::string> aliases;
    int family = 0;
    int length = 0;
    std::vector<std::string> addresses;
    double elapsed_ms = 0;
    bool traced = false; // `trace` was read back; without it nothing is said of causes
    lookup_trace trace;
};

exit_status status_of(int code);

// "name: ...", "alias: ...", "address: ...", "authoritative: ..." lines.
std::string entry_text(const lookup_result &r);

// The reason of a failure and its code, "host not found: ... (11001)": what the code
// means, and what the trace shows of why.
std::string failure_text(const lookup_result &r);

// The -v line: ";; Time: 0.4 ms; asked 127.0.0.2@53(UDP): answered".
std::string timing_text(const lookup_result &r);

// One JSON object, without the line end.
std::string json_text(const lookup_result &r);
