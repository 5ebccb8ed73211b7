// One resource record, and one section of records, in zone-file-like trace text.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

void write_record_start(const rdata_cursor &c) {
    std::fputs(c.owner, c.stream);
    std::fprintf(c.stream, "\t%lu", static_cast<unsigned long>(c.ttl));
    // Separate writes: both mnemonics may be misses sharing one buffer.
    char spare[NUMBER_TEXT_SIZE];
    std::fprintf(c.stream, "\t%s", class_name(c.rclass, spare));
    std::fprintf(c.stream, "\t%s", type_name(c.type, spare));
}

} // namespace

bool record_name_text(wire_reader &r, char *text, int size) {
    // Names inside records decode within the longest name's bytes of their first byte.
    wire_reader name = wire_window(r, NAME_WIRE_MAX);
    if (!wire_take_name(name, text, size)) return false;
    std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '.') {
        if (static_cast<int>(length) + 1 >= size) return false;
        text[length] = '.';
        text[length + 1] = '\0';
    }
    wire_skip_to(r, name.pos);
    return true;
}

bool print_record_name(wire_reader &r, std::FILE *stream) {
    char text[NAME_TEXT_SIZE];
    if (!record_name_text(r, text, sizeof text)) return false;
    std::fputs(text, stream);
    return true;
}

bool print_record(wire_reader &r, std::FILE *stream) {
    char owner[NAME_TEXT_SIZE];
    if (!record_name_text(r, owner, sizeof owner)) return false;
    rdata_cursor c{};
    c.type = wire_take16(r);
    c.rclass = wire_take16(r);
    c.ttl = wire_take32(r);
    const int data_length = wire_take16(r);
    if (!wire_ok(r)) return false;
    c.data = r.pos;
    c.data_end = c.data + data_length;
    c.owner = owner;
    c.stream = stream;
    write_record_start(c);
    // Data running past the message: the line stays unfinished, as for a bad name.
    c.reader = r;
    wire_skip(r, data_length);
    if (!wire_ok(r)) return false;
    if (!print_rdata(c)) return false;
    std::fputc('\n', stream);
    if (c.reader.pos != c.data_end) {
        std::fprintf(stream, ";; packet size error (found %d, dlen was %d)\n",
                     static_cast<int>(c.reader.pos - c.data), data_length);
        return false;
    }
    return true;
}

bool print_section(wire_reader &r, int count, std::FILE *stream, const char *heading) {
    if (count == 0) return true;
    std::fputs(heading, stream);
    for (int i = 0; i < count; ++i)
        if (!print_record(r, stream)) return false;
    std::fputc('\n', stream);
    return true;
}

} // namespace dnsstub
