// Placeholder until the message printer lands.
#include "debug/debug.h"

void print_message(const std::uint8_t *, int, std::FILE *) {}
