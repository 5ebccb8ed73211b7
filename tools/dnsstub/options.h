// The command line of dnsstub: the option table and its parser.
#pragma once

#include "dnsstub.h"

#include <string>
#include <vector>

constexpr int MAX_SERVERS = 6;
constexpr int MAX_JOBS = 64;

struct options {
    in_addr servers[MAX_SERVERS] = {};
    int server_count = 0;
    int timeout = 0; // 0: the library's default
    int retries = 0;
    bool inet6 = false;
    bool both = false; // -b: IPv4, then IPv6 with inet6
    bool debug = false;
    bool verbose = false;
    const char *aliases = nullptr;
    bool json = false;
    const char *names_file = nullptr; // -f: one name a line; "-" is standard input
    int jobs = 1;
    bool help = false;
    bool version = false;
    std::vector<const char *> names;
};

// A usage error, told in one line that ends with the pointer to --help.
struct usage_error {
    std::string text;
};

// Reads argv through getopt_long (grouped short options, attached or separate values,
// "--" ending the options, names and options in any order, long names in full) and checks every
// value: a server must be four dotted decimal numbers, -t, -r and -j whole numbers in range, -a a
// readable file. A lone "-" is no name (-f - reads names from standard input).
// Throws usage_error.
options parse_arguments(int argc, char **argv);

// The usage text of --help, built from the same table.
std::string usage_text();

// Adds `server` unless six are already there; false when the table is full.
bool add_server(options &o, in_addr server);
