// What the command prints for one looked-up name: the entry, the failure line, the
// timing line of -v and the JSON object, all from the entry and the library's report.
#pragma once

#include "lookup.h"
#include "text_escape.h"

#include <string>

enum exit_status : int {
    EXIT_FOUND = 0,
    EXIT_NOT_FOUND = 1,
    EXIT_USAGE = 2,
    EXIT_TEMPORARY = 3,
    EXIT_OTHER = 4,
    EXIT_NO_SERVER = 5,
    EXIT_OUTPUT = 6, // standard output could not be written
};

// Why a lookup failed: one stable word for scripts, the line for people, the status.
struct failure {
    const char *reason;
    std::string text;
    exit_status status;
};

// Null reason and EXIT_FOUND for a found name.
failure failure_of(const lookup_result &r);

// "name: ...", "alias: ...", "address: ...", then "authoritative: ..." for an entry from
// a server or "source: ..." for another, and a line when addresses were dropped.
std::string entry_text(const lookup_result &r);

// "dnsstub: NAME: why (code)", without the line end.
std::string failure_line(const lookup_result &r, const failure &f);

// The -v line: ";; Time: 0.4 ms; asked 127.0.0.2@53(UDP): answered".
std::string timing_text(const lookup_result &r);

// One JSON object, without the line end.
std::string json_text(const lookup_result &r, const failure &f);
