// The data of one resource record, printed in a form chosen by its type.
#include "addr/addr.h"
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "platform/platform.h"
#include "wire/rr_types.h"
#include "wire/wire.h"

namespace dnsstub {

namespace {

// Prints the data of one record by looking up its type, taking the layout from the descriptor and
// calling the printer at that index. A printer reads at the cursor's position, writes to its
// stream and returns false when the data cannot be shown. Where it leaves the position matters:
// print_record compares it with the data end and reports a size error on a difference. Printers
// that look at bytes without consuming them therefore finish with to_data_end. The cursor's reader
// spans the whole message, so reading a field can run past the record's own data.
constexpr std::ptrdiff_t A_WITH_PORT_SIZE = 7; // address, protocol byte, port
constexpr std::ptrdiff_t WKS_FIXED_SIZE = 5;   // address and protocol byte
constexpr std::ptrdiff_t KEY_FIXED_SIZE = 4;   // flags, protocol, algorithm
constexpr std::ptrdiff_t SIG_FIXED_SIZE = 18;  // up to the signer's name
constexpr std::ptrdiff_t ID_DATA_SIZE = 4;     // UID and GID
// Limits what base64_block can show: 5106 bytes give 6808 characters and fit with the closing
// zero, while 5107 bytes need 6812 and are refused.
constexpr int BASE64_TEXT_SIZE = 6812;
constexpr int BASE64_LINE = 64;

const std::uint8_t *here(const rdata_cursor &c) { return wire_here(c.reader); }
std::ptrdiff_t data_length(const rdata_cursor &c) { return c.data_end - c.data; }
// Done with the data, however far the printer read into it (a TXT string may declare
// more than is there): the record goes on at the data end, which lies inside the message.
void to_data_end(rdata_cursor &c) { c.reader = wire_read(c.reader.msg, c.reader.size, c.data_end); }

// A reader over what is left of the record data from the position on.
wire_reader rest_of_data(const rdata_cursor &c) {
    return wire_window(c.reader, c.data_end - c.reader.pos);
}

// Reads through the message-wide reader, since a compressed name may point back before this
// record. A name that runs over the data end is not stopped here.
bool name(rdata_cursor &c) { return print_record_name(c.reader, c.stream); }

bool two_names(rdata_cursor &c) {
    if (!name(c)) return false;
    std::fputc(' ', c.stream);
    return name(c);
}

// A length byte and its string; the bytes shown stop at the end of the data, the
// position moves over the whole declared length so the size check sees an overrun.
bool escaped_string(rdata_cursor &c) {
    const int length = wire_take8(c.reader);
    if (!wire_ok(c.reader)) return false;
    // A separate reader, so that running out of data ends only the display and does not mark the
    // cursor's reader as failed.
    wire_reader shown = rest_of_data(c);
    for (int i = 0; i < length; ++i) {
        const std::uint8_t byte = wire_take8(shown);
        if (!wire_ok(shown)) break;
        if (byte == '\n' || byte == '"' || byte == '\\' || byte == '\0') std::fputc('\\', c.stream);
        std::fputc(byte, c.stream);
    }
    wire_skip(c.reader, length);
    return true;
}

// `open`, the string and its closing quote; false, the quote left out, when not even its
// length byte is there.
bool quoted_string(rdata_cursor &c, const char *open) {
    std::fputs(open, c.stream);
    if (!escaped_string(c)) return false;
    std::fputc('"', c.stream);
    return true;
}

// Prints the rest of the data and the closing parenthesis; the caller has already written the
// opening one. With nothing left, only " )" appears.
void base64_block(rdata_cursor &c) {
    char text[BASE64_TEXT_SIZE];
    int n = base64_encode(here(c), static_cast<std::size_t>(wire_left(rest_of_data(c))), text,
                          sizeof text);
    for (int i = 0; i < n; ++i) {
        // True at 0, 64, 128 and so on, so the first character already starts on a fresh line.
        if (i % BASE64_LINE == 0) std::fputs("\n\t", c.stream);
        std::fputc(text[i], c.stream);
    }
    std::fputs(" )", c.stream);
    // A negative count also skipped the loop above, so the note stands in place of the text.
    if (n < 0) std::fputs("\t; BAD BASE64", c.stream);
    std::fflush(c.stream);
    to_data_end(c);
}

bool print_a(rdata_cursor &c) {
    // Data of other classes has no address form here; it is passed over without output and without
    // a size error.
    if (c.rclass != CLASS_IN && c.rclass != CLASS_HS) {
        to_data_end(c);
        return true;
    }
    // For a length matching neither form the position stays at the start, so print_record reports
    // the size error, for example "found 0, dlen was 5".
    if (data_length(c) == ADDR_V4_SIZE) {
        std::fprintf(c.stream, "\t%s", os_ntoa(here(c)));
        to_data_end(c);
    } else if (data_length(c) == A_WITH_PORT_SIZE) {
        std::fprintf(c.stream, "\t%s\t; proto %d, port %d", os_ntoa(here(c)), here(c)[4],
                     wire_get16(here(c) + 5));
        to_data_end(c);
    }
    return true;
}

bool print_one_name(rdata_cursor &c) {
    std::fputc('\t', c.stream);
    return name(c);
}

bool print_two_names(rdata_cursor &c) {
    std::fputc('\t', c.stream);
    return two_names(c);
}

bool print_soa(rdata_cursor &c) {
    std::fputc('\t', c.stream);
    if (!two_names(c)) return false;
    std::fputs(" (\n", c.stream);
    wire_reader &r = c.reader;
    char text[DURATION_TEXT_SIZE];
    const std::uint32_t serial = wire_take32(r);
    // Braced initialisers are evaluated from left to right, which keeps these reads in wire order;
    // function arguments would give no such promise.
    const struct {
        const char *field;
        std::uint32_t value;
    } timers[] = {
        {"refresh", wire_take32(r)}, {"retry", wire_take32(r)}, {"expire", wire_take32(r)}};
    const std::uint32_t minimum = wire_take32(r);
    // One check covers all five reads, relying on a failed reader staying failed. It comes before
    // the output so that no number from a failed read is printed.
    if (!wire_ok(r)) return false;
    std::fprintf(c.stream, "\t\t\t%lu\t; serial\n", static_cast<unsigned long>(serial));
    for (const auto &timer : timers)
        std::fprintf(c.stream, "\t\t\t%lu\t; %s (%s)\n", static_cast<unsigned long>(timer.value),
                     timer.field, duration_text(timer.value, text));
    std::fprintf(c.stream, "\t\t\t%lu )\t; minimum (%s)", static_cast<unsigned long>(minimum),
                 duration_text(minimum, text));
    return true;
}

bool print_wks(rdata_cursor &c) {
    // Returning true without moving leaves it to the size check to report data of one to four
    // bytes.
    if (data_length(c) < WKS_FIXED_SIZE) return true;
    char spare[NUMBER_TEXT_SIZE];
    std::fprintf(c.stream, "\t%s", os_ntoa(here(c)));
    std::fprintf(c.stream, " %s ( ", wks_protocol_name(here(c)[4], spare));
    // The bitmap has its own reader, so the cursor still points at the address while the ports are
    // listed.
    wire_reader bitmap = rest_of_data(c);
    wire_skip(bitmap, WKS_FIXED_SIZE);
    // Counts down the names that still fit on the line; zero starts a new line of five, and also
    // makes the first name start one.
    int on_line = 0;
    for (int index = 0; wire_left(bitmap) > 0; ++index) {
        const std::uint8_t bits = wire_take8(bitmap);
        for (int bit = 0; bit < 8; ++bit) {
            if ((bits & (0x80 >> bit)) == 0) continue;
            if (on_line == 0) {
                std::fputs("\n\t\t\t", c.stream);
                on_line = 5;
            }
            // The top bit of each byte is the lowest port: byte 3 with mask 0x40 is 3 * 8 + 1 =
            // 25, "smtp".
            std::fprintf(c.stream, "%s ", wks_service_name(index * 8 + bit, spare));
            --on_line;
        }
    }
    std::fputc(')', c.stream);
    to_data_end(c);
    return true;
}

bool print_strings(rdata_cursor &c) {
    if (!quoted_string(c, "\t\"")) return false;
    bool second = false;
    if (wire_left(rest_of_data(c)) > 0) {
        // A look at the second string's length byte without consuming it. An empty string is
        // stepped over without quotes, which keeps the size check satisfied but still counts as
        // missing for the HINFO warning.
        if (*here(c) != 0) {
            quoted_string(c, "\t\"");
            second = true;
        } else {
            wire_skip(c.reader, 1);
        }
    }
    if (!second && c.type == TYPE_HINFO)
        std::fputs("\"?\"\n;; *** Warning *** OS-type missing", c.stream);
    return true;
}

bool preference(rdata_cursor &c) {
    const int value = wire_take16(c.reader);
    if (!wire_ok(c.reader)) return false;
    std::fprintf(c.stream, "\t%d ", value);
    return true;
}

// The && fixes the order and drops the name when the number could not be read.
bool print_preference_name(rdata_cursor &c) { return preference(c) && name(c); }

bool print_preference_two_names(rdata_cursor &c) { return preference(c) && two_names(c); }

bool print_txt(rdata_cursor &c) {
    std::fputc('\t', c.stream);
    // Each round consumes at least a length byte, so the loop ends even on a run of empty strings.
    for (bool first = true; wire_left(rest_of_data(c)) > 0; first = false)
        quoted_string(c, first ? "\"" : " \"");
    to_data_end(c);
    return true;
}

bool print_x25(rdata_cursor &c) { return quoted_string(c, "\t\""); }

bool print_nsap(rdata_cursor &c) {
    char text[NSAP_TEXT_SIZE];
    std::fprintf(c.stream, "\t%s", nsap_text(static_cast<int>(data_length(c)), here(c), text));
    to_data_end(c);
    return true;
}

bool print_sig(rdata_cursor &c) {
    // Guarantees the fixed fields, 2 + 1 + 1 + 4 + 4 + 4 + 2 = 18 bytes, so the reads up to the
    // name need no checks of their own.
    if (data_length(c) < SIG_FIXED_SIZE) return false;
    wire_reader &r = c.reader; // the fixed fields lie inside the data
    char spare[NUMBER_TEXT_SIZE];
    char date[DATE_TEXT_SIZE];
    std::fprintf(c.stream, " %s", type_name(wire_take16(r), spare));
    std::fprintf(c.stream, "\t%d", wire_take8(r));
    int labels = wire_take8(r);
    int expected = label_count(c.owner);
    // A mismatch is only noted in the output; printing goes on with the next field.
    if (labels != expected)
        std::fprintf(c.stream, "\t; LABELS WRONG (%d should be %d)\n\t", labels, expected);
    std::uint32_t original_ttl = wire_take32(r);
    // The original TTL is shown only when it differs from the record's own TTL.
    if (original_ttl != c.ttl) std::fprintf(c.stream, " %u", static_cast<unsigned>(original_ttl));
    // The two dates are printed by separate calls because they share one buffer.
    std::fprintf(c.stream, " (\n\t%s", date_text(wire_take32(r), date));
    std::fprintf(c.stream, " %s", date_text(wire_take32(r), date));
    std::fprintf(c.stream, " %u ", static_cast<unsigned>(wire_take16(r)));
    // The name may have been read past the data end. That has to be caught before base64_block,
    // which takes its length from the data end minus the position; a negative difference would
    // turn into a huge unsigned length.
    if (!name(c) || r.pos > c.data_end) return false;
    base64_block(c);
    return true;
}

bool print_key(rdata_cursor &c) {
    if (data_length(c) < KEY_FIXED_SIZE) return false;
    std::fprintf(c.stream, "\t0x%04x", static_cast<unsigned>(wire_take16(c.reader)));
    std::fprintf(c.stream, " %u", static_cast<unsigned>(wire_take8(c.reader)));
    std::fprintf(c.stream, " %u (", static_cast<unsigned>(wire_take8(c.reader)));
    base64_block(c);
    return true;
}

bool print_aaaa(rdata_cursor &c) {
    char text[ADDR_V6_TEXT_SIZE];
    if (data_length(c) < ADDR_V6_SIZE) return false;
    // Converted before anything is written, so a failure leaves no partial output.
    if (addr_ntop(ADDR_FAMILY_V6, here(c), text, sizeof text) == nullptr) return false;
    std::fprintf(c.stream, "\t%s", text);
    to_data_end(c);
    return true;
}

bool print_loc(rdata_cursor &c) {
    char text[LOC_TEXT_SIZE];
    // The emptiness test comes first because the next one reads a byte. The full length is
    // required only for version 0; for others loc_text reads just that byte and gives an error
    // text.
    if (data_length(c) < 1 || (here(c)[0] == 0 && data_length(c) < LOC_DATA_SIZE)) return false;
    std::fprintf(c.stream, "\t%s", loc_text(here(c), text, sizeof text));
    to_data_end(c);
    return true;
}

bool print_srv(rdata_cursor &c) {
    // Each declarator is completed before the next one starts, so the three reads happen in wire
    // order.
    unsigned priority = wire_take16(c.reader), weight = wire_take16(c.reader),
             port = wire_take16(c.reader);
    if (!wire_ok(c.reader)) return false;
    std::fprintf(c.stream, "\t%u %u %u ", priority, weight, port);
    return name(c);
}

// Flags, services and regexp print raw up to a zero byte, as far as the message goes.
bool naptr_string(rdata_cursor &c) {
    const int length = wire_take8(c.reader);
    if (!wire_ok(c.reader)) return false;
    std::fputc('"', c.stream);
    // A copy does the display, so a zero byte can end the text early while the cursor still moves
    // over the whole declared length below.
    wire_reader text = c.reader;
    for (int i = 0; i < length; ++i) {
        const std::uint8_t byte = wire_take8(text);
        // Unlike a TXT string cut short by the data end, running out of the message here fails the
        // record and leaves the quote open.
        if (!wire_ok(text)) return false;
        if (byte == 0) break;
        std::fputc(byte, c.stream);
    }
    std::fputs("\" ", c.stream);
    wire_skip(c.reader, length);
    return true;
}

bool print_naptr(rdata_cursor &c) {
    unsigned order = wire_take16(c.reader), preference = wire_take16(c.reader);
    if (!wire_ok(c.reader)) return false;
    std::fprintf(c.stream, "\t%u %u ", order, preference);
    for (int i = 0; i < 3; ++i)
        if (!naptr_string(c)) return false;
    return name(c);
}

bool print_uinfo(rdata_cursor &c) {
    std::fputc('\t', c.stream);
    for (wire_reader text = rest_of_data(c); wire_left(text) > 0;) {
        const std::uint8_t byte = wire_take8(text);
        // Text after a zero byte is not shown, but it still counts as part of the data when the
        // position moves to the end.
        if (byte == 0) break;
        std::fputc(byte, c.stream);
    }
    to_data_end(c);
    return true;
}

bool print_id(rdata_cursor &c) {
    // With another length the position stays put, so non-empty data ends in a size error from
    // print_record.
    if (data_length(c) != ID_DATA_SIZE) return true;
    std::fprintf(c.stream, "\t%u", static_cast<unsigned>(wire_take32(c.reader)));
    return true;
}

// The printer of each layout of the table of record types, in the order of the layouts.
constexpr bool (*PRINTERS[])(rdata_cursor &) = {
    nullptr,
    print_a,
    print_one_name,
    print_two_names,
    print_soa,
    print_wks,
    print_strings,
    print_preference_name,
    print_preference_two_names,
    print_txt,
    print_x25,
    print_nsap,
    print_sig,
    print_key,
    print_aaaa,
    print_loc,
    print_srv,
    print_naptr,
    print_uinfo,
    print_id,
};
// Compares the count only, taking id as the last layout. Two entries in the wrong order would
// still compile and print records in each other's form.
static_assert(sizeof PRINTERS / sizeof PRINTERS[0] == static_cast<int>(rdata_layout::id) + 1,
              "one printer for every layout");

} // namespace

bool print_rdata(rdata_cursor &cursor) {
    const rr_descriptor *row = rr_find(cursor.type);
    // The layout none must be filtered out here, because its table entry is null.
    if (row != nullptr && row->layout != rdata_layout::none)
        return PRINTERS[static_cast<int>(row->layout)](cursor);
    // A type without a printer shows its number, such as "?999?", and its data is skipped; that
    // counts as success, so the rest of the section is still printed.
    std::fprintf(cursor.stream, "\t?%d?", cursor.type);
    to_data_end(cursor);
    return true;
}

} // namespace dnsstub
