#include "tool_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// /dev/null reads as an empty file; other devices (/dev/zero) could flood or block.
bool is_null_device(const struct stat &st) {
    struct stat null_device;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) && st.st_rdev == null_device.st_rdev;
}

} // namespace

const char *system_resolv_conf() { return "/etc/resolv.conf"; }

std::FILE *open_regular_file(const char *path, std::string &error) {
    // Non-blocking, so a FIFO without a writer cannot hold the open.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || is_null_device(st))) {
        close(fd);
        error = "not a regular file";
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        error = std::strerror(errno);
        close(fd);
    }
    return f;
}

bool running_elevated() { return getauxval(AT_SECURE) != 0; }

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

void order_standard_streams() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::FILE *standard_output_apart() {
    std::fflush(stdout);
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        return nullptr;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(out);
        return nullptr;
    }
    return out;
}
