// Address bytes as text, written here so the command needs nothing from the C library's
// address routines.
#pragma once

#include <string>

// Four bytes as dotted decimal.
std::string ipv4_text(const unsigned char *bytes);

// Sixteen bytes as RFC 5952 text: lower-case hex without leading zeros, the longest run
// of two or more zero groups (the first of equal runs) written "::". A dotted IPv4 tail
// ends exactly the forms ::ffff:a.b.c.d (mapped) and ::a.b.c.d (groups 0-5 zero, group
// 6 not), as the library writes them in its traces.
std::string ipv6_text(const unsigned char *bytes);
