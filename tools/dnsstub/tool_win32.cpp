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

// The C runtime of Windows buffers fully when asked for line buffering.
void order_standard_streams() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

// Its strerror has no text of its own for the Winsock codes.
const char *unreachable_text() { return nullptr; }

trace_capture::trace_capture() {
    char dir[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > sizeof dir || GetTempFileNameA(dir, "dns", 0, path) == 0) {
        error_ = "no temporary file (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    // The file goes away with its last descriptor.
    int fd = _open(path, _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        error_ = std::string(path) + ": " + std::strerror(errno);
        DeleteFileA(path);
        return;
    }
    saved_out_ = _dup(1);
    saved_err_ = _dup(2);
    if (saved_out_ < 0 || saved_err_ < 0) {
        error_ = std::string("standard output or error: ") + std::strerror(errno);
        _close(fd);
        return;
    }
    file_ = fd;
}

trace_capture::~trace_capture() {
    if (active_) stop();
    for (int fd : {file_, saved_out_, saved_err_})
        if (fd >= 0) _close(fd);
}

void trace_capture::start() {
    if (file_ < 0 || active_) return;
    std::fflush(stdout);
    std::fflush(stderr);
    if (_chsize(file_, 0) != 0 || _lseek(file_, 0, SEEK_SET) != 0) return;
    if (_dup2(file_, 1) != 0) return;
    if (_dup2(file_, 2) != 0) {
        _dup2(saved_out_, 1);
        return;
    }
    active_ = true;
}

std::string trace_capture::stop() {
    std::string text;
    if (!active_) return text;
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(saved_out_, 1);
    _dup2(saved_err_, 2);
    active_ = false;
    if (_lseek(file_, 0, SEEK_SET) != 0) return text;
    char block[4096];
    for (;;) {
        int n = _read(file_, block, sizeof block);
        if (n <= 0) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}
