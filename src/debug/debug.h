// Diagnostics printing: mnemonics for types and classes, and the dumps of whole DNS
// messages that the debug trace shows.
#pragma once

#include <cstdint>
#include <cstdio>

namespace dnsstub {

// Room for the decimal text of any int, NUL included.
constexpr int NUMBER_TEXT_SIZE = 20;

// The mnemonic of a record type or class (constant text), or its number in decimal
// written into `spare`.
const char *type_name(int type, char (&spare)[NUMBER_TEXT_SIZE]);
const char *class_name(int qclass, char (&spare)[NUMBER_TEXT_SIZE]);

// Writes the message msg (len bytes in the buffer, at least 12) as trace text to
// stream. Reads nothing outside msg..msg+len, whatever the message holds.
void print_message(const std::uint8_t *msg, int len, std::FILE *stream);

} // namespace dnsstub
