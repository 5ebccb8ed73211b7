// The name servers of a resolver configuration file (resolv.conf(5)), for a run without
// -s.
#pragma once

#include "options.h"

#include <string>
#include <vector>

struct resolv_conf {
    std::string path; // empty: no file to read on this system
    bool readable = false;
    std::string error;                // why it could not be read
    std::vector<std::string> notes;   // lines passed over, for -d
    std::vector<std::string> ignored; // search and domain lines, for -d and -v
};

// The file named by DNSSTUB_RESOLV_CONF, else the system's. Its "nameserver" lines with
// an IPv4 address go into `o` in file order, up to six; IPv6 and unreadable addresses
// are passed over with a note; "search" and "domain" lines are ignored, with a note,
// since the library has no search list.
resolv_conf read_resolv_conf(options &o);
