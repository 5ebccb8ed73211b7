// Placeholder until the address forms land.
#include "addr/addr.h"

int addr_pton4(const char *, std::uint8_t *) { return 0; }
int addr_pton6(const char *, std::uint8_t *) { return 0; }
int addr_pton(int, const char *, void *) { return 0; }
const char *addr_ntop(int, const void *, char *, int) { return nullptr; }
