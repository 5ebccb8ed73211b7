// host_alias_find on arbitrary alias files, named through HOSTALIASES as the library
// reads it. The result must be what a plain reading of the file format gives: lines of
// at most 1023 characters, the alias up to the first white space, a match ignoring
// ASCII case, the target up to the next white space, and the scan-ending lines.
#include "fuzz_support.h"

#include "lookup/thread_record.h"
#include "query/query.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace dnsstub;

namespace {

constexpr std::size_t LINE_CHARS = 1023; // what one read of the 1024-byte line buffer takes
constexpr std::size_t TARGET_MAX = 1024;
std::string alias_path;

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool same_name(const std::string &a, const char *b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (fuzz::ascii_fold(a[i]) != fuzz::ascii_fold(b[i])) return false;
    return i == a.size() && b[i] == '\0';
}

// The file as a text-mode read delivers it: a CR right before a LF is dropped.
std::string text_mode(const std::uint8_t *data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        if (!(data[i] == '\r' && i + 1 < size && data[i + 1] == '\n'))
            out += static_cast<char>(data[i]);
    return out;
}

// What each line says: true with `target` filled when the scan ends there.
bool judge_line(const std::string &piece, const char *name, std::string &target, bool &found) {
    std::string line = piece.substr(0, piece.find('\0')); // a C string ends at its NUL
    if (line.empty()) return true;
    std::size_t alias_end = 0;
    while (alias_end < line.size() && !space(line[alias_end]))
        ++alias_end;
    if (alias_end == line.size()) return true;
    if (!same_name(line.substr(0, alias_end), name)) return false;
    std::size_t start = alias_end;
    while (start < line.size() && space(line[start]))
        ++start;
    if (start == line.size()) return true;
    std::size_t end = start;
    while (end < line.size() && !space(line[end]))
        ++end;
    target = line.substr(start, std::min(end - start, TARGET_MAX));
    found = true;
    return true;
}

bool expected_alias(const std::string &file, const char *name, std::string &target) {
    std::size_t pos = 0;
    while (pos < file.size()) {
        std::size_t newline = file.find('\n', pos);
        std::size_t line_end = newline == std::string::npos ? file.size() : newline + 1;
        std::size_t take = std::min(line_end - pos, LINE_CHARS);
        bool found = false;
        if (judge_line(file.substr(pos, take), name, target, found)) return found;
        pos += take;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    char path[] = "/tmp/dnsstub-fuzz-aliases-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    alias_path = path;
    ::setenv("HOSTALIASES", path, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The name to look up, up to a NUL, then the file.
    fuzz::tail_text name(data, size);
    std::size_t name_size = std::strlen(name.c_str()) + 1;
    std::size_t file_size = size < name_size ? 0 : size - name_size;
    const std::uint8_t *file = data + name_size;
    std::FILE *f = std::fopen(alias_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", alias_path.c_str());
    FUZZ_CHECK(std::fwrite(file, 1, file_size, f) == file_size, "short write");
    std::fclose(f);

    std::string want;
    bool expect_found = expected_alias(text_mode(file, file_size), name.c_str(), want);
    const char *got =
        host_alias_find(test_lookup_context(), test_thread_record().aliases, name.c_str());
    if (!expect_found) {
        FUZZ_CHECK(got == nullptr, "\"%s\" gave \"%s\", expected none", name.c_str(), got);
        return 0;
    }
    FUZZ_CHECK(got != nullptr, "\"%s\" gave none, expected \"%s\"", name.c_str(), want.c_str());
    FUZZ_CHECK(want == got, "\"%s\" gave \"%s\", expected \"%s\"", name.c_str(), got, want.c_str());
    return 0;
}
