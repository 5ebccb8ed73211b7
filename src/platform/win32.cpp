// Win32 backend: Winsock 1.1, the kernel calls and the event log, one call per operation.
// platform.h comes before the Windows headers: its constants carry the names that
// winsock defines as macros, and those macros expand to the same numbers afterwards.
#include "platform/platform.h"
#include "platform/platform_test.h"

#include "dnsstub.h"

#include <windows.h>
#include <winsock2.h>

#include <ntsecapi.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>

namespace dnsstub {

namespace {

// Not in every SDK's headers (mswsock.h in Microsoft's).
constexpr int SOCKET_OPEN_TYPE = 0x7008;   // SO_OPENTYPE
constexpr int SYNCHRONOUS_NONALERT = 0x20; // SO_SYNCHRONOUS_NONALERT
constexpr WORD WINSOCK_VERSION_1_1 = 0x101;
constexpr DWORD WRITE_WAIT_MS = 120000;
constexpr const char HOSTS_TEMPLATE[] = "%windir%\\SYSTEM32\\DRIVERS\\ETC\\HOSTS";

static_assert(sizeof(sockaddr_in) == sizeof(server_address), "a server slot is a sockaddr_in");
static_assert(sizeof(os_socket) == sizeof(SOCKET), "a socket fits os_socket");

const os_event_sink *event_sink = nullptr;
int startup_failure = 0;
int open_type_failure = 0;
int random_failure = 0;

// A critical section that needs no set-up call: the first thread to enter initialises it,
// and any thread arriving meanwhile waits until that is done.
struct lazy_lock {
    volatile LONG state; // 0 untouched, 1 being initialised, 2 ready
    CRITICAL_SECTION section;
};

constexpr LONG LOCK_UNTOUCHED = 0;
constexpr LONG LOCK_STARTING = 1;
constexpr LONG LOCK_READY = 2;

void lazy_enter(lazy_lock &lock) {
    if (InterlockedCompareExchange(&lock.state, LOCK_READY, LOCK_READY) != LOCK_READY) {
        if (InterlockedCompareExchange(&lock.state, LOCK_STARTING, LOCK_UNTOUCHED) ==
            LOCK_UNTOUCHED) {
            InitializeCriticalSection(&lock.section);
            InterlockedExchange(&lock.state, LOCK_READY);
        } else {
            while (InterlockedCompareExchange(&lock.state, LOCK_READY, LOCK_READY) != LOCK_READY)
                Sleep(0);
        }
    }
    EnterCriticalSection(&lock.section);
}

// Never waits: a lock still being set up, or held, is refused.
bool lazy_try_enter(lazy_lock &lock) {
    if (InterlockedCompareExchange(&lock.state, LOCK_READY, LOCK_READY) != LOCK_READY) {
        if (InterlockedCompareExchange(&lock.state, LOCK_STARTING, LOCK_UNTOUCHED) !=
            LOCK_UNTOUCHED)
            return false;
        InitializeCriticalSection(&lock.section);
        InterlockedExchange(&lock.state, LOCK_READY);
    }
    return TryEnterCriticalSection(&lock.section) != 0;
}

void lazy_leave(lazy_lock &lock) { LeaveCriticalSection(&lock.section); }

bool lazy_ready(lazy_lock &lock) {
    return InterlockedCompareExchange(&lock.state, LOCK_READY, LOCK_READY) == LOCK_READY;
}

// As the DLL is unloaded: the section's debug record must not outlive the DLL's memory.
void lazy_delete(lazy_lock &lock) {
    if (!lazy_ready(lock)) return;
    DeleteCriticalSection(&lock.section);
    InterlockedExchange(&lock.state, LOCK_UNTOUCHED);
}

lazy_lock config_lock{};

// Each thread's block sits behind a header that links it into the list of every block,
// so an unloading DLL can free the blocks of threads that are still running. The header
// keeps the block 16-byte aligned.
struct alignas(16) block_header {
    block_header *previous;
    block_header *next;
};

// The TLS index of the blocks plus one; 0 until a thread first asks. Taken once for the
// process: by whichever thread wins the exchange, the others give theirs back.
volatile LONG block_slot = 0;
block_header *blocks = nullptr;
// Guards the list only. It is taken as threads end, under the loader's lock, so nothing
// is called while holding it but list and heap operations.
lazy_lock blocks_lock{};

DWORD thread_slot() {
    LONG slot = InterlockedCompareExchange(&block_slot, 0, 0);
    if (slot != 0) return static_cast<DWORD>(slot - 1);
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
    LONG won = InterlockedCompareExchange(&block_slot, static_cast<LONG>(index + 1), 0);
    if (won == 0) return index;
    TlsFree(index);
    return static_cast<DWORD>(won - 1);
}

// The calling thread's header, or null; TlsGetValue clears the last-error code when it
// succeeds, so the caller's code is put back.
block_header *own_header(DWORD slot) {
    DWORD saved = GetLastError();
    void *value = TlsGetValue(slot);
    SetLastError(saved);
    return value ? static_cast<block_header *>(value) - 1 : nullptr;
}

void unlink_block(block_header *h) {
    if (h->previous) h->previous->next = h->next;
    if (h->next) h->next->previous = h->previous;
    if (blocks == h) blocks = h->next;
}

struct kernel_code {
    DWORD kernel;
    int winsock;
};

// ReadFile and WriteFile on a socket report the kernel's codes; the exchange tells a
// reset from other failures by the Winsock code, as recv would give it.
constexpr std::array kernel_codes{
    kernel_code{ERROR_NETNAME_DELETED, WSAECONNRESET},
    kernel_code{ERROR_CONNECTION_ABORTED, WSAECONNABORTED},
    kernel_code{ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
    kernel_code{ERROR_SEM_TIMEOUT, WSAETIMEDOUT},
    kernel_code{ERROR_NETWORK_UNREACHABLE, WSAENETUNREACH},
    kernel_code{ERROR_HOST_UNREACHABLE, WSAEHOSTUNREACH},
};

// The failed file call's code, in Winsock's numbering where one exists, in both forms.
int fail_file_call() {
    DWORD code = GetLastError();
    int mapped = static_cast<int>(code);
    for (const auto &row : kernel_codes)
        if (row.kernel == code) mapped = row.winsock;
    os_set_error(mapped);
    return -1;
}

sockaddr_in to_native(const server_address &a) {
    sockaddr_in native;
    std::memcpy(&native, &a, sizeof native);
    return native;
}

SOCKET native_socket(os_socket s) { return static_cast<SOCKET>(s); }
HANDLE native_handle(os_socket s) { return reinterpret_cast<HANDLE>(s); }

os_socket open_socket(int type) {
    SOCKET s = ::socket(AF_INET, type, 0);
    return s == INVALID_SOCKET ? OS_NO_SOCKET : static_cast<os_socket>(s);
}

// The thread's socket open type, which every socket the thread makes afterwards takes.
bool get_open_type(int &type) {
    int size = sizeof type;
    return ::getsockopt(INVALID_SOCKET, SOL_SOCKET, SOCKET_OPEN_TYPE,
                        reinterpret_cast<char *>(&type), &size) == 0;
}

bool set_open_type(int type) {
    return ::setsockopt(INVALID_SOCKET, SOL_SOCKET, SOCKET_OPEN_TYPE,
                        reinterpret_cast<const char *>(&type), sizeof type) == 0;
}

os_event_source eventlog_register(const char *name) { return RegisterEventSourceA(nullptr, name); }

bool eventlog_report(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                     const char **strings) {
    return ReportEventA(static_cast<HANDLE>(source), type, 0, id, nullptr, static_cast<WORD>(count),
                        0, strings, nullptr) != FALSE;
}

void eventlog_deregister(os_event_source source) {
    DeregisterEventSource(static_cast<HANDLE>(source));
}

constexpr os_event_sink eventlog_sink{eventlog_register, eventlog_report, eventlog_deregister};

const os_event_sink &current_sink() { return event_sink ? *event_sink : eventlog_sink; }

// A wait of `ms` milliseconds for select; none below 0, and no more seconds than a long
// holds.
timeval to_timeval(std::int64_t ms) {
    if (ms <= 0) return timeval{0, 0};
    constexpr std::int64_t longest_seconds = 0x7FFFFFFF;
    if (ms / 1000 >= longest_seconds) return timeval{static_cast<long>(longest_seconds), 0};
    return timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

// Whether the socket takes more bytes within `ms`: 1, 0 at the end of the time, or -1.
int wait_writable(SOCKET s, std::int64_t ms) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval limit = to_timeval(ms);
    int rc = ::select(0, nullptr, &writable, nullptr, &limit);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

// One piece through WriteFile on the call's write event, within `ms`: the bytes
// written, or -1. A blocking socket's write returns once Winsock has taken the piece, which it does
// whole while it has room at all: waiting for room first bounds the write.
int write_piece(HANDLE h, HANDLE write_event, const os_piece &piece, std::int64_t ms) {
    const std::int64_t until = os_monotonic_ms() + ms;
    int ready = wait_writable(reinterpret_cast<SOCKET>(h), ms);
    if (ready <= 0) {
        if (ready == 0) os_set_error(WSAETIMEDOUT);
        return -1;
    }
    OVERLAPPED ov{};
    ov.hEvent = write_event;
    DWORD written = 0;
    if (!WriteFile(h, piece.base, static_cast<DWORD>(piece.length), &written, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
        return fail_file_call();
    std::int64_t left = until - os_monotonic_ms();
    DWORD wait_ms = left <= 0 ? 0 : left < WRITE_WAIT_MS ? static_cast<DWORD>(left) : WRITE_WAIT_MS;
    DWORD waited = WaitForSingleObject(write_event, wait_ms);
    if (waited != WAIT_OBJECT_0) {
        // The record lives on this stack: a write still in flight must end before we
        // return, or its completion would land in freed storage.
        int code = waited == WAIT_TIMEOUT ? WSAETIMEDOUT : static_cast<int>(GetLastError());
        CancelIo(h);
        GetOverlappedResult(h, &ov, &written, TRUE);
        os_set_error(code);
        return -1;
    }
    if (!GetOverlappedResult(h, &ov, &written, FALSE)) return fail_file_call();
    return static_cast<int>(written);
}

} // namespace

// ---- Error slot -------------------------------------------------------------------------

int os_get_error() { return WSAGetLastError(); }
void os_set_error_wsa(int code) { WSASetLastError(code); }
void os_set_error(int code) {
    WSASetLastError(code);
    SetLastError(static_cast<DWORD>(code));
}

const char *os_error_text(int code) { return std::strerror(code); }

// ---- Start-up ------------------------------------------------------------------------------

int os_net_startup() {
    if (startup_failure != 0) {
        os_set_error(startup_failure);
        return startup_failure;
    }
    WSADATA data;
    int rc = WSAStartup(WINSOCK_VERSION_1_1, &data);
    if (rc != 0) os_set_error(rc);
    return rc;
}

// Winsock refuses a new socket with this code once it is no longer started.
bool os_net_stopped() {
    os_error_guard keep;
    SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe != INVALID_SOCKET) {
        closesocket(probe);
        return false;
    }
    return WSAGetLastError() == WSANOTINITIALISED;
}

void os_test_fail_net_startup(int code) { startup_failure = code; }
void os_test_fail_stream_open_type(int code) { open_type_failure = code; }

// ---- Sockets ---------------------------------------------------------------------------------

os_socket os_udp_open() { return open_socket(SOCK_DGRAM); }
// The exchange reads the stream with ReadFile, which wants a synchronous socket; the
// thread's type goes back to the host's so that its own overlapped sockets stay so.
os_socket os_tcp_open() {
    int host_type = 0;
    if (!get_open_type(host_type) || !set_open_type(SYNCHRONOUS_NONALERT)) return OS_NO_SOCKET;
    os_socket s = open_socket(SOCK_STREAM);
    os_error_guard keep;
    set_open_type(host_type);
    return s;
}

int os_close(os_socket s) { return closesocket(native_socket(s)) == 0 ? 0 : -1; }

int os_connect(os_socket s, const server_address &to, std::int64_t ms) {
    const SOCKET native_s = native_socket(s);
    u_long non_blocking = 1;
    if (ioctlsocket(native_s, FIONBIO, &non_blocking) == SOCKET_ERROR) return -1;
    sockaddr_in native = to_native(to);
    int code = 0;
    if (::connect(native_s, reinterpret_cast<sockaddr *>(&native), sizeof native) == SOCKET_ERROR) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            // Winsock tells a finished connect by writability, a failed one in the
            // exception set.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(native_s, &writable);
            FD_SET(native_s, &failed);
            timeval limit = to_timeval(ms);
            int rc = ::select(0, nullptr, &writable, &failed, &limit);
            if (rc == SOCKET_ERROR) {
                code = WSAGetLastError();
            } else if (rc == 0) {
                code = WSAETIMEDOUT;
            } else if (FD_ISSET(native_s, &failed)) {
                int size = sizeof code;
                if (getsockopt(native_s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&code),
                               &size) == SOCKET_ERROR)
                    code = WSAGetLastError();
                // In the failure set, whatever the option says.
                if (code == 0) code = WSAECONNREFUSED;
            } else {
                code = 0;
            }
        }
    }
    // The exchange reads the connection with ReadFile, which wants a blocking socket.
    u_long blocking = 0;
    if (ioctlsocket(native_s, FIONBIO, &blocking) == SOCKET_ERROR && code == 0)
        code = WSAGetLastError();
    if (code == 0) return 0;
    os_set_error(code);
    return -1;
}

int os_sendto(os_socket s, const void *data, int length, const server_address &to) {
    sockaddr_in native = to_native(to);
    int n = ::sendto(native_socket(s), static_cast<const char *>(data), length, 0,
                     reinterpret_cast<sockaddr *>(&native), sizeof native);
    return n == SOCKET_ERROR ? -1 : n;
}

int os_wait_readable(os_socket s, std::int64_t ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(native_socket(s), &readable);
    timeval limit = to_timeval(ms);
    int rc = ::select(0, &readable, nullptr, nullptr, &limit);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

int os_recvfrom(os_socket s, void *buffer, int size, server_address &from) {
    sockaddr_in native{};
    int native_length = sizeof native;
    int n = ::recvfrom(native_socket(s), static_cast<char *>(buffer), size, 0,
                       reinterpret_cast<sockaddr *>(&native), &native_length);
    // A datagram larger than the buffer still names its sender, which the exchange
    // needs to tell an off-path sender from the server.
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) return -1;
    from = server_address{};
    from.family = OS_AF_INET;
    std::memcpy(from.port, &native.sin_port, 2);
    std::memcpy(from.addr, &native.sin_addr, 4);
    return n == SOCKET_ERROR ? -1 : n;
}

// Winsock reports an ICMP error as WSAECONNRESET on the receive and keeps nothing of
// what the message quoted.
int os_take_datagram_error(os_socket, os_datagram_error &e) {
    e = os_datagram_error{};
    return 1;
}

std::int64_t os_monotonic_ms() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const std::int64_t ticks = count.QuadPart, per_second = frequency.QuadPart;
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

// The type is set as the exchange needs it and put back at once: os_tcp_open sets it
// again for its own socket alone.
int os_set_stream_open_type() {
    if (open_type_failure != 0) {
        os_set_error(open_type_failure);
        return -1;
    }
    int host_type = 0;
    if (!get_open_type(host_type) || !set_open_type(SYNCHRONOUS_NONALERT)) return -1;
    os_error_guard keep;
    set_open_type(host_type);
    return 0;
}

int os_stream_read(os_socket s, void *buffer, int size) {
    DWORD n = 0;
    if (!ReadFile(native_handle(s), buffer, static_cast<DWORD>(size), &n, nullptr))
        return fail_file_call();
    return static_cast<int>(n);
}

int os_stream_writev(os_socket s, const os_piece *pieces, int count, std::int64_t ms) {
    if (count < 0 || (count > 0 && pieces == nullptr)) {
        os_set_error(WSAEINVAL);
        return -1;
    }
    // Auto-reset and unnamed, one per call: a write on another thread can never signal
    // it, and nothing is left to close when a thread ends.
    HANDLE write_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (write_event == nullptr) return fail_file_call();
    const std::int64_t until = os_monotonic_ms() + ms;
    int total = 0;
    for (int i = 0; i < count && total >= 0; ++i) {
        int n = write_piece(native_handle(s), write_event, pieces[i], until - os_monotonic_ms());
        total = n < 0 ? -1 : total + n;
    }
    os_error_guard keep;
    CloseHandle(write_event);
    return total;
}

const char *os_ntoa(const std::uint8_t addr[4]) {
    in_addr a;
    std::memcpy(&a, addr, 4);
    return inet_ntoa(a);
}

// ---- Random numbers --------------------------------------------------------------------------

bool os_random_bytes(void *dst, int size) {
    if (random_failure != 0) {
        os_set_error(random_failure);
        return false;
    }
    // The system's generator, advapi32's RtlGenRandom; a refusal is tried again once.
    for (int tries = 0; tries < 2; ++tries)
        if (RtlGenRandom(dst, static_cast<ULONG>(size))) return true;
    os_set_error(static_cast<int>(GetLastError()));
    return false;
}

void os_test_fail_random(int code) { random_failure = code; }

// A Windows process is never a copy of another.
std::uint32_t os_process_generation() { return 1; }

// ---- Per-thread storage and the configuration lock ----------------------------------------

void *os_thread_block() {
    DWORD saved = GetLastError();
    DWORD slot = thread_slot();
    void *block = nullptr;
    if (slot != TLS_OUT_OF_INDEXES) {
        if (block_header *h = own_header(slot)) {
            block = h + 1;
        } else if (auto *fresh = static_cast<block_header *>(
                       HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                 sizeof(block_header) + OS_THREAD_BLOCK_SIZE))) {
            if (TlsSetValue(slot, fresh + 1)) {
                lazy_enter(blocks_lock);
                fresh->next = blocks;
                if (blocks) blocks->previous = fresh;
                blocks = fresh;
                lazy_leave(blocks_lock);
                block = fresh + 1;
            } else {
                HeapFree(GetProcessHeap(), 0, fresh);
            }
        }
    }
    SetLastError(saved);
    return block;
}

void os_thread_block_release() {
    LONG slot = InterlockedCompareExchange(&block_slot, 0, 0);
    if (slot == 0) return;
    block_header *h = own_header(static_cast<DWORD>(slot - 1));
    if (h == nullptr) return;
    TlsSetValue(static_cast<DWORD>(slot - 1), nullptr);
    lazy_enter(blocks_lock);
    unlink_block(h);
    lazy_leave(blocks_lock);
    HeapFree(GetProcessHeap(), 0, h);
}

void os_thread_blocks_release_all() {
    LONG slot = InterlockedExchange(&block_slot, 0);
    // No block was ever linked without the lock: one never made guards an empty list.
    if (lazy_ready(blocks_lock)) {
        lazy_enter(blocks_lock);
        while (blocks != nullptr) {
            block_header *h = blocks;
            blocks = h->next;
            HeapFree(GetProcessHeap(), 0, h);
        }
        lazy_leave(blocks_lock);
    }
    lazy_delete(blocks_lock);
    lazy_delete(config_lock);
    if (slot != 0) TlsFree(static_cast<DWORD>(slot - 1));
}

// The module that holds the library, dnsstub.dll or a host's DLL or program linked with
// the static library, runs this callback as its threads end and as it is unloaded,
// whether it has a DllMain of its own or not: each thread's block, every block and the
// TLS index are given back here.
namespace {
void NTAPI module_event(PVOID, DWORD reason, PVOID reserved) {
    switch (reason) {
    case DLL_THREAD_DETACH:
        os_thread_block_release();
        break;
    case DLL_PROCESS_DETACH:
        // A process on its way out (reserved set) has stopped its other threads where they
        // stood, perhaps inside the heap: its memory goes with it untouched.
        if (reserved == nullptr) os_thread_blocks_release_all();
        break;
    default:
        break;
    }
}
} // namespace
extern "C" const IMAGE_TLS_DIRECTORY _tls_used;
[[gnu::used]] const void *const tls_directory_kept = &_tls_used;
extern "C" [[gnu::used, gnu::section(".CRT$XLD")]] const PIMAGE_TLS_CALLBACK dnsstub_module_event =
    module_event;

// Windows has neither thread cancellation nor SIGPIPE.
os_cancel_hold::os_cancel_hold() = default;
os_cancel_hold::~os_cancel_hold() = default;
os_sigpipe_hold::os_sigpipe_hold() = default;
os_sigpipe_hold::~os_sigpipe_hold() = default;

void os_config_lock() { lazy_enter(config_lock); }
bool os_config_trylock() { return lazy_try_enter(config_lock); }
void os_config_unlock() { lazy_leave(config_lock); }

// ---- Process ---------------------------------------------------------------------------------

const char *os_getenv(const char *name, char *buffer, int size) {
    if (size <= 0) return nullptr;
    const DWORD saved = GetLastError();
    DWORD n = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(size));
    const bool unset = n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    SetLastError(saved);
    if (unset || n >= static_cast<DWORD>(size)) return nullptr;
    buffer[n] = '\0';
    return buffer;
}

int os_getenv_size(const char *name) {
    const DWORD saved = GetLastError();
    const DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
    SetLastError(saved);
    return static_cast<int>(n);
}

namespace {

// A drive and its root ("C:\\...") or a share ("\\\\server\\...").
bool absolute_path(const char *path) {
    const bool drive = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    return drive || (path[0] == '\\' && path[1] == '\\');
}

} // namespace

// Windows has no set-user-id programs: a process runs with its own user's rights.
bool os_elevated() { return false; }

bool os_expand_hosts_path(char *dst, int size) {
    if (size <= 0) {
        os_set_error(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    DWORD needed = ExpandEnvironmentStringsA(HOSTS_TEMPLATE, dst, static_cast<DWORD>(size));
    if (needed == 0) {
        os_set_error(static_cast<int>(GetLastError()));
        dst[0] = '\0';
        return false;
    }
    if (needed > static_cast<DWORD>(size)) {
        os_set_error(ERROR_INSUFFICIENT_BUFFER);
        dst[0] = '\0';
        return false;
    }
    // A process started without windir keeps "%windir%" as typed, which would name a
    // folder of the current directory.
    if (std::strchr(dst, '%') != nullptr || !absolute_path(dst)) dst[0] = '\0';
    return true;
}

// ---- Text files ----------------------------------------------------------------------------

bool os_text_open(os_text_file &f, const char *path) {
    std::FILE *stream = std::fopen(path, "rt");
    // Anything but a disk file is refused as missing: a pipe, the console or a device
    // may block a read or never end one.
    if (stream != nullptr &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != FILE_TYPE_DISK) {
        std::fclose(stream);
        stream = nullptr;
        os_set_error(ERROR_FILE_NOT_FOUND);
    }
    f.handle = stream ? reinterpret_cast<std::intptr_t>(stream) : -1;
    f.pos = f.len = 0;
    return stream != nullptr;
}

char *os_text_gets(os_text_file &f, char *dst, int size) {
    if (f.handle == -1 || size <= 0) return nullptr;
    return std::fgets(dst, size, reinterpret_cast<std::FILE *>(f.handle));
}

void os_text_close(os_text_file &f) {
    if (f.handle != -1) std::fclose(reinterpret_cast<std::FILE *>(f.handle));
    f.handle = -1;
    f.pos = f.len = 0;
}

bool os_text_is_open(const os_text_file &f) { return f.handle != -1; }

std::int64_t os_text_position(const os_text_file &f) {
    return f.handle == -1 ? 0 : _ftelli64(reinterpret_cast<std::FILE *>(f.handle));
}

// ---- Event log -------------------------------------------------------------------------------

os_event_source os_event_register(const char *name) { return current_sink().register_source(name); }

bool os_event_report(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                     const char **strings) {
    // A replacement sink sees a missing source fail as ReportEventA fails it on Windows.
    if (event_sink != nullptr && source == nullptr) {
        os_set_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return current_sink().report(source, type, id, count, strings);
}

void os_event_deregister(os_event_source source) { current_sink().deregister(source); }

void os_test_set_event_sink(const os_event_sink *sink) { event_sink = sink; }

} // namespace dnsstub
