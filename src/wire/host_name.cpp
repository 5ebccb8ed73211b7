// Placeholder until the check lands.
#include "wire/wire.h"

int host_name_ok(const char *) { return 0; }
