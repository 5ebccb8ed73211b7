// -b: each name looked up for IPv4, then with inet6 for IPv6.
#pragma once

#include "lookup.h"
#include "report.h"

constexpr int FAMILY_IPV4 = DNSSTUB_AF_INET;
constexpr int FAMILY_IPV6 = DNSSTUB_AF_INET6;

// With inet6 on, a name without IPv6 addresses comes back with its IPv4 ones mapped
// from the A search that follows the AAAA one, and a failure tells the A search last.
// As the IPv6 half of -b the result becomes the outcome of the AAAA search alone: its
// failure, with its attempts.
lookup_result ipv6_half(lookup_result r);

// A name's status under -b: found when either family was.
exit_status both_families_status(exit_status ipv4, exit_status ipv6);
