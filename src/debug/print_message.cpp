// A whole DNS message as trace text: header, flags and counts, questions, and the three
// record sections.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "wire/wire.h"

#include <array>

namespace {

constexpr std::array<const char *, 16> opcode_names{
    "QUERY", "IQUERY",  "CQUERYM", "CQUERYU",  "NOTIFY",  "5",        "6",        "7",
    "8",     "UPDATEA", "UPDATED", "UPDATEDA", "UPDATEM", "UPDATEMA", "ZONEINIT", "ZONEREF",
};

constexpr std::array<const char *, 16> rcode_names{
    "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED", "6",  "7",
    "8",       "9",       "10",       "11",       "12",     "13",      "14", "NOCHANGE",
};

struct header_flag {
    int byte; // 2 or 3 of the header
    std::uint8_t mask;
    const char *text;
};

constexpr std::array<header_flag, 8> header_flags{{
    {2, 0x80, " qr"},
    {2, 0x04, " aa"},
    {2, 0x02, " tc"},
    {2, 0x01, " rd"},
    {3, 0x80, " ra"},
    {3, 0x40, " UNUSED-BIT-ON"},
    {3, 0x20, " ad"},
    {3, 0x10, " cd"},
}};

constexpr char TRUNCATED_ENDING[] = "\n;; ...truncated\n";
constexpr char MALFORMED_ENDING[] = "\n;; ...malformed\n";

void print_header(const std::uint8_t *msg, std::FILE *stream) {
    std::fprintf(stream, ";; ->>HEADER<<- opcode: %s, status: %s, id: %d\n",
                 opcode_names[(msg[2] >> 3) & 0x0F], rcode_names[msg[3] & 0x0F], wire_get16(msg));
    std::fputs(";", stream);
    std::fputs("; flags:", stream);
    for (const header_flag &flag : header_flags)
        if ((msg[flag.byte] & flag.mask) != 0) std::fputs(flag.text, stream);
    std::fprintf(stream, "; Ques: %d", wire_get16(msg + QDCOUNT_OFFSET));
    std::fprintf(stream, ", Ans: %d", wire_get16(msg + ANCOUNT_OFFSET));
    std::fprintf(stream, ", Auth: %d", wire_get16(msg + NSCOUNT_OFFSET));
    std::fprintf(stream, ", Addit: %d\n", wire_get16(msg + ARCOUNT_OFFSET));
}

// The question block; the position after it, or null once an ending has been written.
const std::uint8_t *print_questions(const std::uint8_t *msg, int len, std::FILE *stream) {
    const std::uint8_t *position = msg + DNS_HEADER_SIZE;
    int count = wire_get16(msg + QDCOUNT_OFFSET);
    if (count != 0) std::fputs(";; QUESTIONS:\n", stream);
    for (int i = 0; i < count; ++i) {
        std::fputs(";;\t", stream);
        if (position - msg > len) {
            std::fputs(TRUNCATED_ENDING, stream);
            return nullptr;
        }
        position = print_question_name(position, msg, len, stream);
        if (position == nullptr) {
            std::fputs(MALFORMED_ENDING, stream);
            return nullptr;
        }
        if (len - (position - msg) < 2) {
            std::fputs(TRUNCATED_ENDING, stream);
            return nullptr;
        }
        std::fprintf(stream, ", type = %s", type_name(wire_get16(position)));
        position += 2;
        if (len - (position - msg) < 2) {
            std::fputs(TRUNCATED_ENDING, stream);
            return nullptr;
        }
        std::fprintf(stream, ", class = %s\n", class_name(wire_get16(position)));
        position += 2;
        std::fputc('\n', stream);
    }
    return position;
}

} // namespace

const std::uint8_t *print_question_name(const std::uint8_t *position, const std::uint8_t *msg,
                                        int len, std::FILE *stream) {
    char text[NAME_TEXT_SIZE];
    int used = name_expand(msg, msg + len, position, text, sizeof text);
    if (used < 0) return nullptr;
    std::fputs(text[0] == '\0' ? "." : text, stream);
    return position + used;
}

void print_message(const std::uint8_t *msg, int len, std::FILE *stream) {
    // Callers always pass a whole header; anything shorter has nothing to show.
    if (msg == nullptr || len < DNS_HEADER_SIZE) {
        std::fputs(TRUNCATED_ENDING, stream);
        return;
    }
    print_header(msg, stream);
    const std::uint8_t *position = print_questions(msg, len, stream);
    if (position == nullptr) return;
    constexpr struct {
        int count_at;
        const char *heading;
    } sections[] = {
        {ANCOUNT_OFFSET, ";; ANSWERS:\n"},
        {NSCOUNT_OFFSET, ";; AUTHORITY RECORDS:\n"},
        {ARCOUNT_OFFSET, ";; ADDITIONAL RECORDS:\n"},
    };
    for (const auto &section : sections) {
        position =
            print_section(position, msg, len, msg + section.count_at, stream, section.heading);
        if (position == nullptr) {
            std::fputs(MALFORMED_ENDING, stream);
            return;
        }
    }
}
