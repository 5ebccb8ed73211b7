// The names of -f: one a line, from a file or standard input.
#pragma once

#include <string>
#include <vector>

// Appends the names of `path` ("-": standard input) to `names`: blanks around a name are
// dropped, blank lines and lines whose first character past the blanks is '#' skipped.
// False with `error` set when the file cannot be read.
bool read_names_file(const char *path, std::vector<std::string> &names, std::string &error);
