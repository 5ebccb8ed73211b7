// Diagnostics printing: mnemonics for types and classes, and the dumps of whole DNS
// messages that the debug trace shows.
#pragma once

#include <cstdint>
#include <cstdio>

namespace dnsstub {

// The mnemonic of a record type or class, or its number in decimal in a buffer of the
// calling thread shared by both and valid until its next miss. Never to be freed or
// changed.
const char *type_name(int type);
const char *class_name(int qclass);

// Writes the message msg (len bytes in the buffer, at least 12) as trace text to
// stream. Reads nothing outside msg..msg+len, whatever the message holds.
void print_message(const std::uint8_t *msg, int len, std::FILE *stream);

} // namespace dnsstub
