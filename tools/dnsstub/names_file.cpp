#include "names_file.h"

#include <cerrno>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name of a line, or false for a line that holds none.
bool take_line(const std::string &line, std::string &name) {
    std::size_t from = 0, to = line.size();
    while (from < to && is_blank(line[from]))
        ++from;
    while (to > from && is_blank(line[to - 1]))
        --to;
    if (from == to || line[from] == '#') return false;
    name.assign(line, from, to - from);
    return true;
}

} // namespace

names_file::~names_file() {
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

bool names_file::open(const char *path) {
    path_ = path;
    file_ = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (file_ == nullptr) error_ = std::strerror(errno);
    return file_ != nullptr;
}

bool names_file::next(name_item &item) {
    if (file_ == nullptr) return false;
    std::string line;
    for (;;) {
        bool nul = false, ended = true;
        line.clear();
        for (int c; (c = std::getc(file_)) != EOF;) {
            ended = false;
            if (c == '\n') break;
            if (c == '\0') nul = true;
            line += static_cast<char>(c);
        }
        if (ended) {
            if (std::ferror(file_)) error_ = std::strerror(errno);
            return false;
        }
        ++line_;
        if (!take_line(line, item.name)) continue;
        item.line = line_;
        // A NUL ends what a C string can carry: the line is told, never looked up as the
        // name before it or as its parts joined.
        item.has_nul = nul;
        if (nul) item.name.clear();
        return true;
    }
}
