// The host-alias file named by HOSTALIASES: "alias target [anything]" per line.
#include "query/query.h"

#include "platform/platform.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

constexpr int LINE_SIZE = 1024;
constexpr int RESULT_SIZE = HOST_ALIAS_RESULT_SIZE;

// field[0..length) against the whole of name, ignoring ASCII case.
bool field_equals(const char *field, int length, const char *name) {
    // The end of name is checked first, so a name shorter than the field stops the loop before
    // anything past its terminator is read.
    for (int i = 0; i < length; ++i)
        if (name[i] == '\0' || ascii_lower(field[i]) != ascii_lower(name[i])) return false;
    // Field "web" against name "web1" passes the loop but fails here, since name[3] is '1'.
    return name[length] == '\0';
}

enum class line_verdict { next_line, end_scan, found };

// Looks at one line (or one 1023-character piece of a longer one).
line_verdict judge_line(host_alias_buffer &aliases, const char *line, const char *name) {
    if (line[0] == '\0') return line_verdict::end_scan;
    int alias_end = 0;
    while (line[alias_end] != '\0' && !ascii_is_space(line[alias_end]))
        ++alias_end;
    if (line[alias_end] == '\0') return line_verdict::end_scan;
    if (!field_equals(line, alias_end, name)) return line_verdict::next_line;
    const char *target = line + alias_end;
    while (*target != '\0' && ascii_is_space(*target))
        ++target;
    if (*target == '\0') return line_verdict::end_scan;
    int length = 0;
    while (target[length] != '\0' && !ascii_is_space(target[length]) && length < RESULT_SIZE - 1)
        ++length;
    char *result = aliases.result;
    std::memcpy(result, target, static_cast<std::size_t>(length));
    result[length] = '\0';
    return line_verdict::found;
}

} // namespace

const char *host_alias_find(lookup_context &cx, host_alias_buffer &aliases, const char *name) {
    if (name == nullptr) return nullptr;
    const char *path = lookup_host_aliases(cx);
    if (path[0] == '\0') return nullptr;
    os_error_guard keep;
    os_text_file file;
    if (!os_text_open(file, path)) return nullptr;
    char line[LINE_SIZE];
    line_verdict verdict = line_verdict::next_line;
    while (verdict == line_verdict::next_line && os_text_gets(file, line, LINE_SIZE) != nullptr)
        verdict = judge_line(aliases, line, name);
    os_text_close(file);
    return verdict == line_verdict::found ? aliases.result : nullptr;
}

} // namespace dnsstub
