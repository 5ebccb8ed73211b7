// What the command needs from its platform; the build picks tool_posix.cpp or
// tool_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

// The resolver configuration file read when no -s is given and DNSSTUB_RESOLV_CONF is
// unset, or null where the system has none (Windows).
const char *system_resolv_conf();

// Opens a configuration file for reading, once, and refuses anything but a regular file
// before reading from it: a FIFO, a pipe or a device (/dev/zero) could block or never
// end. Null with `error` saying why.
std::FILE *open_regular_file(const char *path, std::string &error);

void set_environment(const char *name, const std::string &value);

// Makes standard output flush at least at every line end, so that the library's trace
// lines on standard output and on standard error reach a shared file in the order they
// were written. Call before any output.
void order_standard_streams();

// The text the library's trace gives for a datagram that drew a port-unreachable (the
// connection reset on recvfrom), or null where that text names no code of its own.
const char *unreachable_text();

// The library writes its trace on the process's standard output and standard error. A
// capture points both at one temporary file for the length of a call and reads back what
// was written; in between, the command must write nothing itself.
class trace_capture {
  public:
    // Makes the file; on failure error() says why and every capture gives nothing.
    trace_capture();
    ~trace_capture();
    trace_capture(const trace_capture &) = delete;
    trace_capture &operator=(const trace_capture &) = delete;

    bool ready() const { return file_ >= 0; }
    const std::string &error() const { return error_; }

    void start();
    std::string stop();

  private:
    int file_ = -1;
    int saved_out_ = -1;
    int saved_err_ = -1;
    bool active_ = false;
    std::string error_;
};
