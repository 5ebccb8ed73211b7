// What the command needs from its platform; the build picks tool_posix.cpp or
// tool_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

// The resolver configuration file read when no -s is given and DNSSTUB_RESOLV_CONF is
// unset, or null where the system has none (Windows).
const char *system_resolv_conf();

// Opens a configuration file for reading, once, and refuses anything but a regular file
// (or the null device, read as an empty one) before reading from it: a FIFO, a pipe or
// another device (/dev/zero) could block or never end. Null with `error` saying why.
std::FILE *open_regular_file(const char *path, std::string &error);

void set_environment(const char *name, const std::string &value);

// Whether the command runs with rights its user may lack (set-user-id, set-group-id,
// file capabilities); never on Windows. Its environment then names no file.
bool running_elevated();

// Makes standard output flush at least at every line end, so that the library's trace
// lines on standard output and on standard error reach a shared file in the order they
// were written. Call before any output.
void order_standard_streams();

// Whether standard error is a terminal (a progress line is shown there only then).
bool stderr_is_terminal();

// Points standard output at standard error and returns a stream on what standard output
// was, so that a trace the library writes to standard output stays out of data written to
// the stream. Null, with nothing changed, when it cannot.
std::FILE *standard_output_apart();
