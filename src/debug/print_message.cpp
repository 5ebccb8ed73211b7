// A whole DNS message as trace text: header, flags and counts, questions, and the three
// record sections.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "platform/platform.h"
#include "wire/wire.h"

#include <array>

namespace dnsstub {

namespace {

// Prints a message in one forward pass. The header is read at fixed offsets; after that a single
// reader starts behind it and goes through the questions and then the three record sections, each
// step leaving it where the next begins, so the steps cannot be reordered. The first failure ends
// the output with a closing line, because the start of whatever follows is then unknown.
// print_questions writes that line itself, while for a failed section print_message does it.
constexpr std::array<const char *, 16> opcode_names{
    "QUERY", "IQUERY",  "CQUERYM", "CQUERYU",  "NOTIFY",  "5",        "6",        "7",
    "8",     "UPDATEA", "UPDATED", "UPDATEDA", "UPDATEM", "UPDATEMA", "ZONEINIT", "ZONEREF",
};

// Indexed directly by the header's code with no range check, as is the opcode table, so all
// sixteen values of the four-bit field need an entry. Codes without a name hold their number as
// text.
constexpr std::array<const char *, 16> rcode_names{
    "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED", "6",  "7",
    "8",       "9",       "10",       "11",       "12",     "13",      "14", "NOCHANGE",
};

struct header_flag {
    int byte; // FLAGS_OFFSET or FLAGS_RCODE_OFFSET
    std::uint8_t mask;
    const char *text;
};

// Row order is the order in which the flags are printed.
constexpr std::array<header_flag, 8> header_flags{{
    {FLAGS_OFFSET, FLAG_QR, " qr"},
    {FLAGS_OFFSET, FLAG_AA, " aa"},
    {FLAGS_OFFSET, FLAG_TC, " tc"},
    {FLAGS_OFFSET, FLAG_RD, " rd"},
    {FLAGS_RCODE_OFFSET, FLAG_RA, " ra"},
    {FLAGS_RCODE_OFFSET, FLAG_Z, " UNUSED-BIT-ON"},
    {FLAGS_RCODE_OFFSET, FLAG_AD, " ad"},
    {FLAGS_RCODE_OFFSET, FLAG_CD, " cd"},
}};

constexpr char TRUNCATED_ENDING[] = "\n;; ...truncated\n";
constexpr char MALFORMED_ENDING[] = "\n;; ...malformed\n";

void print_header(const std::uint8_t *msg, std::FILE *stream) {
    std::fprintf(stream, ";; ->>HEADER<<- opcode: %s, status: %s, id: %d\n",
                 opcode_names[header_opcode(msg)], rcode_names[header_rcode(msg)],
                 wire_get16(msg + ID_OFFSET));
    std::fputs(";", stream);
    std::fputs("; flags:", stream);
    for (const header_flag &flag : header_flags)
        if ((msg[flag.byte] & flag.mask) != 0) std::fputs(flag.text, stream);
    std::fprintf(stream, "; Ques: %d", wire_get16(msg + QDCOUNT_OFFSET));
    std::fprintf(stream, ", Ans: %d", wire_get16(msg + ANCOUNT_OFFSET));
    std::fprintf(stream, ", Auth: %d", wire_get16(msg + NSCOUNT_OFFSET));
    std::fprintf(stream, ", Addit: %d\n", wire_get16(msg + ARCOUNT_OFFSET));
}

// The question block, the reader moved past it; false once an ending has been written.
bool print_questions(wire_reader &r, int count, std::FILE *stream) {
    if (count != 0) std::fputs(";; QUESTIONS:\n", stream);
    // One buffer serves both lookups, because the type is printed before the class lookup can
    // overwrite it.
    char spare[NUMBER_TEXT_SIZE];
    for (int i = 0; i < count; ++i) {
        std::fputs(";;\t", stream);
        // A bad name ends the trace here as malformed; a field cut off by the end of the message
        // leaves the loop instead and is reported below as truncated.
        if (!print_question_name(r, stream)) {
            std::fputs(MALFORMED_ENDING, stream);
            return false;
        }
        // Each field is shown as far as the message goes.
        const int type = wire_take16(r);
        if (!wire_ok(r)) break;
        std::fprintf(stream, ", type = %s", type_name(type, spare));
        const int qclass = wire_take16(r);
        if (!wire_ok(r)) break;
        std::fprintf(stream, ", class = %s\n", class_name(qclass, spare));
        std::fputc('\n', stream);
    }
    if (!wire_ok(r)) {
        std::fputs(TRUNCATED_ENDING, stream);
        return false;
    }
    return true;
}

} // namespace

bool print_question_name(wire_reader &r, std::FILE *stream) {
    char text[NAME_TEXT_SIZE];
    if (!wire_take_name(r, text, sizeof text)) return false;
    // The root name decodes to an empty string and is shown as a dot.
    std::fputs(text[0] == '\0' ? "." : text, stream);
    return true;
}

void print_message(const std::uint8_t *msg, int len, std::FILE *stream) {
    // A named object, so it lasts until the function returns and spans all the writes below.
    os_sigpipe_hold quiet;
    // Callers always pass a whole header; anything shorter has nothing to show.
    if (msg == nullptr || len < DNS_HEADER_SIZE) {
        std::fputs(TRUNCATED_ENDING, stream);
        return;
    }
    print_header(msg, stream);
    // The reader covers the whole message and not just the rest, because compressed names refer to
    // offsets counted from the message start.
    wire_reader r = wire_read(msg, len, DNS_HEADER_SIZE);
    if (!print_questions(r, wire_get16(msg + QDCOUNT_OFFSET), stream)) return;
    // In wire order, since the sections share the one reader. A section with a count of zero
    // prints nothing and leaves the reader in place.
    constexpr struct {
        int count_at;
        const char *heading;
    } sections[] = {
        {ANCOUNT_OFFSET, ";; ANSWERS:\n"},
        {NSCOUNT_OFFSET, ";; AUTHORITY RECORDS:\n"},
        {ARCOUNT_OFFSET, ";; ADDITIONAL RECORDS:\n"},
    };
    for (const auto &section : sections) {
        if (!print_section(r, wire_get16(msg + section.count_at), stream, section.heading)) {
            std::fputs(MALFORMED_ENDING, stream);
            return;
        }
    }
}

} // namespace dnsstub
