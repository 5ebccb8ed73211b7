// The names of -f: one a line, from a file or standard input, read as they are needed.
#pragma once

#include <cstdio>
#include <string>

// One line's name, or a line that cannot be one.
struct name_item {
    std::string name;
    long line = 0;        // 0: from the command line
    bool has_nul = false; // the line holds a NUL byte: no name, never its joined parts
};

class names_file {
  public:
    names_file() = default;
    names_file(const names_file &) = delete;
    names_file &operator=(const names_file &) = delete;
    ~names_file();

    // Opens `path` ("-": standard input); false with `error()` set when it cannot be.
    bool open(const char *path);

    // The next name: blanks around it dropped, blank lines and lines whose first
    // character past the blanks is '#' skipped. False at the end of the file or on a
    // read error (`error()` set).
    bool next(name_item &item);

    const char *path() const { return path_; }
    const std::string &error() const { return error_; }

  private:
    const char *path_ = nullptr;
    std::FILE *file_ = nullptr;
    long line_ = 0;
    std::string error_;
};
