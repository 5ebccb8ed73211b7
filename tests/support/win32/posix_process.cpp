// posix_spawn, waitpid, kill and mkdtemp for test programs running under Wine, so the
// network-test fixture starts the native scripted server as it does on POSIX.
//
// Wine starts a Unix executable from CreateProcessA but hands back no process handle.
// So every child runs under a small /bin/sh wrapper that writes the child's pid, and
// later its exit status, into a control folder; waitpid and kill work through those
// files. Paths are Unix paths reached through Wine's Z: drive, which maps "/".
#include <spawn.h>
#include <sys/wait.h>

#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

constexpr int MAX_CHILDREN = 16;
constexpr int POLL_MS = 5;
constexpr int PID_WAIT_MS = 2000;
constexpr int BLOCKING_WAIT_MS = 10000;
constexpr const char UNIX_SHELL[] = "Z:\\bin\\sh";

struct child {
    bool used = false;
    std::string control; // Unix path of the control folder
};

std::array<child, MAX_CHILDREN> children;
unsigned next_name = 0;

// Unix path to the Win32 path of the same file through Z:.
std::string win_path(const std::string &unix_path) {
    std::string out = "Z:" + unix_path;
    for (char &c : out)
        if (c == '/') c = '\\';
    return out;
}

bool exists(const std::string &unix_path) {
    return GetFileAttributesA(win_path(unix_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_text(const std::string &unix_path) {
    std::string out;
    if (std::FILE *f = std::fopen(win_path(unix_path).c_str(), "rb")) {
        char buf[64];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Single quotes for the shell; none allowed inside, nor double quotes, which the
// Windows command line would take.
bool quote(const char *text, std::string &out) {
    if (std::strpbrk(text, "'\"") != nullptr) return false;
    out += '\'';
    out += text;
    out += '\'';
    return true;
}

// Runs a shell script as a native process, without waiting for it.
bool run_shell(const std::string &script) {
    std::string line = std::string(UNIX_SHELL) + " -c \"" + script + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    return true;
}

child *find_child(pid_t pid) {
    if (pid < 1 || pid > MAX_CHILDREN || !children[pid - 1].used) return nullptr;
    return &children[pid - 1];
}

void forget(child &c) {
    for (const char *leaf : {"/pid", "/status"})
        DeleteFileA(win_path(c.control + leaf).c_str());
    RemoveDirectoryA(win_path(c.control).c_str());
    c.used = false;
}

// The redirections of the file actions, in their order.
bool redirections(const posix_spawn_file_actions_t *actions, std::string &out) {
    if (actions == nullptr) return true;
    for (int i = 0; i < actions->count; ++i) {
        const posix_spawn_file_action &a = actions->actions[i];
        out += ' ' + std::to_string(a.fd);
        if (a.source_fd >= 0) {
            out += ">&" + std::to_string(a.source_fd);
        } else {
            out += ">>";
            if (!quote(a.path, out)) return false;
        }
    }
    return true;
}

} // namespace

int posix_spawn_file_actions_init(posix_spawn_file_actions_t *actions) {
    actions->count = 0;
    return 0;
}

int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *) { return 0; }

int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t *actions, int fd, const char *path,
                                     int flags, int) {
    // Only appending or creating opens for writing are needed: ">>" serves both.
    if (actions->count == SPAWN_MAX_ACTIONS || (flags & O_WRONLY) == 0 ||
        std::strlen(path) >= sizeof actions->actions[0].path)
        return EINVAL;
    posix_spawn_file_action &a = actions->actions[actions->count++];
    a.fd = fd;
    a.source_fd = -1;
    std::snprintf(a.path, sizeof a.path, "%s", path);
    return 0;
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t *actions, int fd, int new_fd) {
    if (actions->count == SPAWN_MAX_ACTIONS) return EINVAL;
    posix_spawn_file_action &a = actions->actions[actions->count++];
    a.fd = new_fd;
    a.source_fd = fd;
    a.path[0] = '\0';
    return 0;
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *, char *const argv[], char *const[]) {
    int slot = 0;
    while (slot < MAX_CHILDREN && children[slot].used)
        ++slot;
    if (slot == MAX_CHILDREN) return EAGAIN;
    char control[] = "/tmp/dnsstub-child-XXXXXX";
    if (mkdtemp(control) == nullptr) return errno;

    std::string command;
    if (!quote(path, command)) return EINVAL;
    for (int i = 1; argv[i] != nullptr; ++i) {
        command += ' ';
        if (!quote(argv[i], command)) return EINVAL;
    }
    if (!redirections(actions, command)) return EINVAL;
    const std::string c = control;
    // The wrapper's own output (a shell may report the signal that ended the child) goes
    // nowhere; the status goes in under its final name in one rename, so a reader never
    // sees half of it.
    std::string script = "exec </dev/null >/dev/null 2>&1; " + command + " & echo $! >'" + c +
                         "/pid'; wait $!; echo $? >'" + c + "/status.tmp'; mv '" + c +
                         "/status.tmp' '" + c + "/status'";
    if (!run_shell(script)) {
        RemoveDirectoryA(win_path(c).c_str());
        return ENOENT;
    }
    children[slot].used = true;
    children[slot].control = c;
    *pid = slot + 1;
    return 0;
}

pid_t waitpid(pid_t pid, int *status, int options) {
    child *c = find_child(pid);
    if (c == nullptr) {
        errno = ECHILD;
        return -1;
    }
    const std::string status_path = c->control + "/status";
    for (int waited = 0; !exists(status_path); waited += POLL_MS) {
        if (options & WNOHANG) return 0;
        if (waited >= BLOCKING_WAIT_MS) {
            errno = ETIMEDOUT;
            return -1;
        }
        Sleep(POLL_MS);
    }
    if (status != nullptr) *status = (std::atoi(read_text(status_path).c_str()) & 0xFF) << 8;
    forget(*c);
    return pid;
}

int kill(pid_t pid, int signal) {
    child *c = find_child(pid);
    if (c == nullptr) {
        errno = ESRCH;
        return -1;
    }
    const std::string pid_path = c->control + "/pid";
    for (int waited = 0; !exists(pid_path) && waited < PID_WAIT_MS; waited += POLL_MS)
        Sleep(POLL_MS);
    int native = std::atoi(read_text(pid_path).c_str());
    if (native <= 0) {
        errno = ESRCH;
        return -1;
    }
    return run_shell("kill -" + std::to_string(signal) + " " + std::to_string(native)) ? 0 : -1;
}

char *mkdtemp(char *path_template) {
    std::size_t n = std::strlen(path_template);
    constexpr std::size_t XS = 6;
    // The Unix path must name the same folder from both sides: the current drive (which
    // resolves "/tmp" for the C runtime) has to be Z:, the Unix root.
    char full[MAX_PATH];
    if (n < XS || std::strcmp(path_template + n - XS, "XXXXXX") != 0 || path_template[0] != '/' ||
        GetFullPathNameA("\\", sizeof full, full, nullptr) == 0 ||
        (full[0] != 'Z' && full[0] != 'z')) {
        errno = EINVAL;
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[XS + 1];
        unsigned value = (GetCurrentProcessId() * 7919u + GetTickCount() + ++next_name) % 1000000u;
        std::snprintf(unique, sizeof unique, "%06u", value);
        std::memcpy(path_template + n - XS, unique, XS);
        if (CreateDirectoryA(win_path(path_template).c_str(), nullptr)) return path_template;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    errno = EEXIST;
    return nullptr;
}
