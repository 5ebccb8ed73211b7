// One resource record, and one section of records, in zone-file-like trace text.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "wire/wire.h"

#include <cstring>

namespace {

// Names inside records decode within this many bytes of their first byte.
constexpr std::ptrdiff_t RECORD_NAME_SPAN = NAME_WIRE_MAX;

void write_record_start(const rdata_cursor &c) {
    std::fputs(c.owner, c.stream);
    std::fprintf(c.stream, "\t%lu", static_cast<unsigned long>(c.ttl));
    // Separate writes: both mnemonics may be misses sharing one buffer.
    std::fprintf(c.stream, "\t%s", class_name(c.rclass));
    std::fprintf(c.stream, "\t%s", type_name(c.type));
}

} // namespace

const std::uint8_t *record_name_text(const std::uint8_t *position, const std::uint8_t *msg,
                                     const std::uint8_t *end, char *text, int size) {
    const std::uint8_t *limit =
        end - position > RECORD_NAME_SPAN ? position + RECORD_NAME_SPAN : end;
    int used = name_expand(msg, limit, position, text, size);
    if (used < 0) return nullptr;
    std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '.') {
        if (static_cast<int>(length) + 1 >= size) return nullptr;
        text[length] = '.';
        text[length + 1] = '\0';
    }
    return position + used;
}

const std::uint8_t *print_record_name(const std::uint8_t *position, const std::uint8_t *msg,
                                      const std::uint8_t *end, std::FILE *stream) {
    char text[NAME_TEXT_SIZE];
    const std::uint8_t *next = record_name_text(position, msg, end, text, sizeof text);
    if (next != nullptr) std::fputs(text, stream);
    return next;
}

const std::uint8_t *print_record(const std::uint8_t *position, const std::uint8_t *msg,
                                 const std::uint8_t *end, std::FILE *stream) {
    char owner[NAME_TEXT_SIZE];
    const std::uint8_t *fields = record_name_text(position, msg, end, owner, sizeof owner);
    if (fields == nullptr || end - fields < RECORD_FIXED_SIZE) return nullptr;
    rdata_cursor c{};
    c.msg = msg;
    c.len = end - msg;
    c.type = wire_get16(fields);
    c.rclass = wire_get16(fields + 2);
    c.ttl = wire_get32(fields + 4);
    int data_length = wire_get16(fields + 8);
    c.data = fields + RECORD_FIXED_SIZE - msg;
    c.data_end = c.data + data_length;
    c.pos = c.data;
    c.owner = owner;
    c.stream = stream;
    write_record_start(c);
    // Data running past the message: the line stays unfinished, as for a bad name.
    if (c.data_end > c.len) return nullptr;
    if (!print_rdata(c)) return nullptr;
    std::fputc('\n', stream);
    if (c.pos != c.data_end) {
        std::fprintf(stream, ";; packet size error (found %d, dlen was %d)\n",
                     static_cast<int>(c.pos - c.data), data_length);
        return nullptr;
    }
    return msg + c.pos;
}

const std::uint8_t *print_section(const std::uint8_t *position, const std::uint8_t *msg, int len,
                                  const std::uint8_t *count_field, std::FILE *stream,
                                  const char *heading) {
    int count = wire_get16(count_field);
    if (count == 0) return position;
    std::fputs(heading, stream);
    for (int i = 0; i < count; ++i) {
        position = print_record(position, msg, msg + len, stream);
        if (position == nullptr || position - msg > len) return nullptr;
    }
    std::fputc('\n', stream);
    return position;
}
