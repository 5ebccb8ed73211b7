#include "tool_platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

const char *system_resolv_conf() { return nullptr; }

std::FILE *open_regular_file(const char *path, std::string &error) {
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    // A pipe, the console or a device (NUL) may block a read or never end one.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != FILE_TYPE_DISK) {
        std::fclose(f);
        error = "not a regular file";
        return nullptr;
    }
    return f;
}

void set_environment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

bool running_elevated() { return false; }

// The C runtime of Windows buffers fully when asked for line buffering.
void order_standard_streams() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

bool stderr_is_terminal() { return _isatty(2) != 0; }

std::FILE *standard_output_apart() {
    std::fflush(stdout);
    int fd = _dup(1);
    if (fd < 0) return nullptr;
    std::FILE *out = _fdopen(fd, "w");
    if (out == nullptr) {
        _close(fd);
        return nullptr;
    }
    if (_dup2(2, 1) != 0) {
        std::fclose(out);
        return nullptr;
    }
    return out;
}
