// Inside the diagnostics printer: the mnemonic tables, the record data formatters and
// the record and section printers behind print_message. Not used outside src/debug and
// its tests.
#pragma once

#include "debug/debug.h"
#include "wire/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace dnsstub {

// ---- Mnemonics ------------------------------------------------------------------------------
// The types' come from the one table of wire/rr_types.h; the classes' are here.

struct mnemonic_row {
    int number;
    const char *mnemonic; // null in the row that ends a table
};

constexpr int CLASS_MNEMONIC_ROWS = 4;
extern const mnemonic_row class_mnemonics[CLASS_MNEMONIC_ROWS + 1];

// The mnemonic of the first row of `table` whose number matches, or the decimal text of
// `number` written into `spare`.
const char *mnemonic_lookup(const mnemonic_row *table, int number, char (&spare)[NUMBER_TEXT_SIZE]);

// ---- Record data formatters -----------------------------------------------------------------
// Each writes into the caller's buffer and returns it, unless it returns constant text.

constexpr int DURATION_TEXT_SIZE = 40;
// "0 secs", or the non-zero parts of "D days H hours M mins S secs", singular for 1.
const char *duration_text(std::uint32_t seconds, char (&text)[DURATION_TEXT_SIZE]);

constexpr int DATE_TEXT_SIZE = 16;
// YYYYMMDDHHMMSS in UTC of an unsigned count of seconds since 1970 (reaches 2106).
const char *date_text(std::uint32_t seconds, char (&text)[DATE_TEXT_SIZE]);

constexpr int LOC_SIZE_TEXT_SIZE = 12;
// A LOC size or precision byte (base and power of ten, nibbles taken modulo 10) as
// metres with two decimals.
const char *loc_size_text(std::uint8_t code, char (&text)[LOC_SIZE_TEXT_SIZE]);

constexpr int LOC_TEXT_SIZE = 256;
constexpr int LOC_DATA_SIZE = 16;
// The text of LOC_DATA_SIZE bytes of LOC record data in buffer (size bytes, truncated
// to fit); returns buffer. Nothing comes from the heap.
const char *loc_text(const std::uint8_t *data, char *buffer, std::size_t size);

// Labels of a name as printed: its dots, less one for a leading "*", plus one when a
// non-empty text lacks the final dot.
int label_count(const char *name);

constexpr int NSAP_TEXT_SIZE = 768;
// At most 255 of the `length` bytes as upper-case hex, a dot after every even-indexed
// byte but the last.
const char *nsap_text(int length, const std::uint8_t *data, char (&text)[NSAP_TEXT_SIZE]);

// The service name of a port, or its decimal text in `spare`.
const char *wks_service_name(int port, char (&spare)[NUMBER_TEXT_SIZE]);
// The name of an IP protocol number, or its decimal text in `spare`.
const char *wks_protocol_name(int protocol, char (&spare)[NUMBER_TEXT_SIZE]);

// Base64 with "=" padding and a final NUL in target (targsize bytes): the number of
// characters before the NUL, or -1 when they and the NUL do not fit.
int base64_encode(const std::uint8_t *src, std::size_t srclength, char *target,
                  std::size_t targsize);

// ---- Records and sections -------------------------------------------------------------------
// Each reads at the reader's position and moves past what it printed; nothing at or past
// the reader's end is ever read. Failures return false and set no error code.

// The name at the position, decoded within 255 bytes of it and before the end, into text
// (size bytes) with a final dot.
bool record_name_text(wire_reader &r, char *text, int size);

// record_name_text into a local buffer, then writes the text to stream.
bool print_record_name(wire_reader &r, std::FILE *stream);

// Prints the record at the position as one trace record (several lines for some types).
// False on an undecodable name (line left unfinished), data not consumed exactly (after
// the packet size error line), or a record reaching past the end.
bool print_record(wire_reader &r, std::FILE *stream);

// Prints `count` records under heading. With a count of 0 prints nothing; otherwise
// false on the first failure.
bool print_section(wire_reader &r, int count, std::FILE *stream, const char *heading);

// Writes the question name at the position (a lone dot for the root, no final dot),
// decoded against the whole message.
bool print_question_name(wire_reader &r, std::FILE *stream);

// ---- Between the record printer's files -------------------------------------------------

struct rdata_cursor {
    wire_reader reader;      // over the whole message, at the read position, moved on by
                             // the type's printer (a declared length may carry it past)
    std::ptrdiff_t data;     // first byte of the record data
    std::ptrdiff_t data_end; // just after the data; never past the message end
    int type;
    int rclass;
    std::uint32_t ttl;
    const char *owner; // the owner as printed, for the SIG label check
    std::FILE *stream;
};

// Writes the data of the record at cursor (after its type mnemonic) and leaves the
// reader where reading stopped. False, with the line unfinished, when a name cannot be
// decoded, a read would pass the message end, or a KEY, SIG, AAAA or LOC record's data
// is shorter than its fixed fields or a SIG signer's name runs past the data: their text
// would be made of bytes from outside the record.
bool print_rdata(rdata_cursor &cursor);

} // namespace dnsstub
