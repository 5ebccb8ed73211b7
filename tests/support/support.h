// Helpers shared by the unit tests: output capture, a recording event sink and a reset
// of the library's process-wide state.
#pragma once

#include "platform/platform_test.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Captures what the code under test writes to a C stream (stdout or stderr) while the
// object lives; text() flushes and returns everything written so far.
class stream_capture {
  public:
    explicit stream_capture(int fd);
    ~stream_capture();
    std::string text();
    stream_capture(const stream_capture &) = delete;
    stream_capture &operator=(const stream_capture &) = delete;

  private:
    int fd_;
    int saved_;
    int file_;
};

struct recorded_event {
    std::uint16_t type;
    std::uint32_t id;
    std::string text;
};

// Installs a sink that records every report (or, with fail_register, one whose
// registration fails with the given code) and removes it again on destruction.
class event_recorder {
  public:
    explicit event_recorder(bool fail_register = false, int register_code = 1722);
    ~event_recorder();
    std::vector<recorded_event> events;
    int registrations = 0;
    int deregistrations = 0;
    event_recorder(const event_recorder &) = delete;
    event_recorder &operator=(const event_recorder &) = delete;
};

// Puts the resolver state and the flag back to their values at load and clears the
// environment variables the library reads.
void reset_library_state();

// A path of a fresh temporary file holding `contents`; removed at process exit.
std::string temp_file(const std::string &contents);

#ifndef _WIN32
// The descriptors the process has open (/proc/self/fd), or -1 when it cannot be read.
int open_descriptors();

// Runs `call` in a child process: the text it returns, or nothing when it has not
// returned within `seconds` (the child is then killed). A call that blocks or spins fails
// the test that makes it instead of hanging the test program.
std::optional<std::string> run_bounded(int seconds, const std::function<std::string()> &call);
#endif

} // namespace testing_support

#ifdef _WIN32
// The Windows C runtime has neither; tests written against POSIX call them. Both change
// the C runtime's and the process's environment (_putenv_s). An empty value removes
// the variable there, as Windows cannot hold one set to nothing.
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);
#endif
