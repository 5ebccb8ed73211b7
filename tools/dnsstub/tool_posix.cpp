#include "tool_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *system_resolv_conf() { return "/etc/resolv.conf"; }

std::FILE *open_regular_file(const char *path, std::string &error) {
    // Non-blocking, so a FIFO without a writer cannot hold the open.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

void order_standard_streams() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

const char *unreachable_text() { return std::strerror(ECONNRESET); }

trace_capture::trace_capture() {
    const char *dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/dnsstub-trace-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return;
    }
    unlink(path.c_str());
    saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_out_ < 0 || saved_err_ < 0) {
        error_ = std::string("standard output or error: ") + std::strerror(errno);
        close(fd);
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    file_ = fd;
}

trace_capture::~trace_capture() {
    if (active_) stop();
    for (int fd : {file_, saved_out_, saved_err_})
        if (fd >= 0) close(fd);
}

void trace_capture::start() {
    if (file_ < 0 || active_) return;
    std::fflush(stdout);
    std::fflush(stderr);
    if (ftruncate(file_, 0) != 0 || lseek(file_, 0, SEEK_SET) != 0) return;
    if (dup2(file_, STDOUT_FILENO) < 0) return;
    if (dup2(file_, STDERR_FILENO) < 0) {
        dup2(saved_out_, STDOUT_FILENO);
        return;
    }
    active_ = true;
}

std::string trace_capture::stop() {
    std::string text;
    if (!active_) return text;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    active_ = false;
    if (lseek(file_, 0, SEEK_SET) != 0) return text;
    char block[4096];
    for (;;) {
        ssize_t n = read(file_, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}
