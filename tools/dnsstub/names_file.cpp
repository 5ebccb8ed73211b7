/*
 * Reads bytes one at a time, gathers them into a line and passes each finished line to a trimmer
 * that adds what is left of it to the caller's vector.
 */
#include "names_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void take_line(const std::string &line, std::vector<std::string> &names) {
    std::size_t from = 0, to = line.size();
    while (from < to && is_blank(line[from]))
        ++from;
    while (to > from && is_blank(line[to - 1]))
        --to;
    if (from == to || line[from] == '#') return;
    names.push_back(line.substr(from, to - from));
}

} // namespace

bool read_names_file(const char *path, std::vector<std::string> &names, std::string &error) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE *f = standard_input ? stdin : std::fopen(path, "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            take_line(line, names);
            line.clear();
        } else if (c != '\0') {
            line += static_cast<char>(c);
        }
    }
    // The last line may lack a newline; after a final newline the rest is empty and adds nothing.
    take_line(line, names);
    // End of file and a read error end the loop alike, so ferror has to tell them apart. errno is
    // read before fclose can change it.
    const bool failed = std::ferror(f) != 0;
    if (failed) error = std::strerror(errno);
    if (!standard_input) std::fclose(f);
    return !failed;
}
