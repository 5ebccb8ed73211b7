// The lookups the end-to-end benchmark compares: dnsstub's export, the bare-socket floor
// under it (a fresh socket per query, and one reused socket), and c-ares.
#pragma once

#include <cstdint>

struct lookup_target {
    const char *server;     // dotted IPv4 address of the name server, port 53
    const char *name;       // the name asked for, type A
    std::uint8_t expect[4]; // the one address its reply must carry
};

struct lookup_mode {
    const char *name;
    // Called once before any lookup: false (with a message on stderr) when the mode
    // cannot run.
    bool (*setup)(const lookup_target &target);
    // One serial lookup, waiting at most a few seconds: true when the reply carried the
    // expected address.
    bool (*lookup)();
    void (*teardown)();
};

// The mode called `name`, or null.
const lookup_mode *find_lookup_mode(const char *name);

// Every mode's name, separated by blanks, for usage text.
const char *lookup_mode_names();

// Monotonic clock in nanoseconds.
long long now_ns();

// Dotted IPv4 text into four bytes: false unless it is exactly a.b.c.d, each 0-255.
bool parse_address(const char *text, std::uint8_t out[4]);
