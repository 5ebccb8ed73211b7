// What the library needs from its platform, in its own names. posix.cpp and win32.cpp
// implement every operation with the same results and error codes; nothing outside this
// folder knows which platform it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dnsstub {

// Error codes the library sets or compares, as Winsock numbers them. Where the Winsock
// header came first its macros stand in, with the same values.
#ifndef WSAEINTR
constexpr int WSAEINTR = 10004;
#endif
#ifndef WSAEWOULDBLOCK
constexpr int WSAEWOULDBLOCK = 10035;
#endif
#ifndef WSAEMSGSIZE
constexpr int WSAEMSGSIZE = 10040;
#endif
#ifndef WSAECONNRESET
constexpr int WSAECONNRESET = 10054;
#endif
#ifndef WSAETIMEDOUT
constexpr int WSAETIMEDOUT = 10060;
#endif
#ifndef WSAECONNREFUSED
constexpr int WSAECONNREFUSED = 10061;
#endif
#ifndef WSANOTINITIALISED
constexpr int WSANOTINITIALISED = 10093;
#endif
#ifndef WSAHOST_NOT_FOUND
constexpr int WSAHOST_NOT_FOUND = 11001;
#endif
#ifndef WSATRY_AGAIN
constexpr int WSATRY_AGAIN = 11002;
#endif
#ifndef WSANO_RECOVERY
constexpr int WSANO_RECOVERY = 11003;
#endif
#ifndef WSANO_DATA
constexpr int WSANO_DATA = 11004;
#endif
constexpr int ERROR_INVALID_ARGUMENT = 22; // EINVAL's number, set by the exchange
constexpr int ERROR_NO_SPACE = 28;         // ENOSPC's number, set by addr_ntop

// ---- The thread's last-error slot ---------------------------------------------------
// One slot per thread, as on Windows. The "wsa" form is WSASetLastError alone; the
// plain form sets the value through both WSASetLastError and SetLastError.
int os_get_error();
void os_set_error_wsa(int code);
void os_set_error(int code);

// Saves the slot and puts it back on scope exit: every trace write sits inside one.
class os_error_guard {
  public:
    os_error_guard() : saved_(os_get_error()) {}
    ~os_error_guard() { os_set_error(saved_); }
    os_error_guard(const os_error_guard &) = delete;
    os_error_guard &operator=(const os_error_guard &) = delete;

  private:
    int saved_;
};

// The C library's strerror for a code of the slot (Winsock codes included).
const char *os_error_text(int code);

// ---- Network start-up ------------------------------------------------------------------
// WSAStartup(1.1) on every call, never cleaned up. 0, or the start-up's error code
// (also left in the slot).
int os_net_startup();

// Whether the host has stopped the network under the library (Win32: WSACleanup as often
// as it was started; POSIX: never). The last-error slot is left as it was.
bool os_net_stopped();

// ---- Sockets ------------------------------------------------------------------------------
using os_socket = std::intptr_t;
constexpr os_socket OS_NO_SOCKET = -1; // INVALID_SOCKET

constexpr std::int16_t OS_AF_INET = 2;

// Winsock's sockaddr_in, byte for byte: family in host order, then port and address as
// they travel (network byte order), then eight zero bytes.
struct server_address {
    std::int16_t family;
    std::uint8_t port[2];
    std::uint8_t addr[4];
    std::uint8_t zero[8];
};
static_assert(sizeof(server_address) == 16, "a server slot is a 16-byte sockaddr_in");

// Every call below returns -1 (or OS_NO_SOCKET) on failure with the slot holding the
// failed call's code, as Winsock would leave it. Times are in milliseconds; a bound of
// 0 or below still makes one check that does not wait.
os_socket os_udp_open();
os_socket os_tcp_open();
int os_close(os_socket s);
// Connects within `ms`: 0, or -1 with the failed connect's code, WSAETIMEDOUT when the
// time ran out first. The socket is blocking again afterwards either way.
int os_connect(os_socket s, const server_address &to, std::int64_t ms);
int os_sendto(os_socket s, const void *data, int length, const server_address &to);
// Readability of one socket within `ms`: 1 ready, 0 time-out, -1 error (an interrupted
// wait is WSAEINTR). A bound too long for the platform's wait may end it early as a
// time-out.
int os_wait_readable(os_socket s, std::int64_t ms);
// One datagram of at most `size` bytes, once a wait said the socket is readable; the
// sender goes to `from`. A datagram larger than `size` fails (WSAEMSGSIZE), its first
// `size` bytes stored and `from` still naming its sender; an ICMP error fails
// (port-unreachable: WSAECONNRESET) and leaves `from` alone, as does a socket that was
// readable for an error alone (POSIX never waits here: WSAEWOULDBLOCK).
int os_recvfrom(os_socket s, void *buffer, int size, server_address &from);

// What the system kept of an ICMP error about a datagram the socket sent.
struct os_datagram_error {
    bool shown;                 // false: the platform shows nothing of what was quoted
    bool from_icmp;             // an ICMP message, not an error of the local stack
    int code;                   // the error, as a failed receive reports it
    server_address destination; // where the quoted datagram went
    int payload_length;         // bytes of its payload quoted, at most 2 of them kept
    std::uint8_t payload[2];
};
// Takes the oldest error queued on a datagram socket after a failed os_recvfrom: 1 with
// its facts, 0 when none is queued, -1 on failure. Win32 queues nothing it can show: 1,
// `shown` false. The last-error slot is left as it was.
int os_take_datagram_error(os_socket s, os_datagram_error &e);

// Whether stream sockets can be made for synchronous reads (Win32: the thread's socket
// open type can be read): 0 or -1. os_tcp_open sets the type for its own socket and
// puts the host's back.
int os_set_stream_open_type();
// One synchronous read of at most `size` bytes from a connected stream: the byte count,
// 0 at the end of the stream, -1 on error.
int os_stream_read(os_socket s, void *buffer, int size);

struct os_piece {
    const void *base;
    int length;
};
// Writes the pieces one after another within `ms`: the total written, or -1
// (WSAETIMEDOUT when the peer took no more before the time ran out).
int os_stream_writev(os_socket s, const os_piece *pieces, int count, std::int64_t ms);

// Milliseconds of a clock that only goes forward, for deadlines: only differences of
// two readings mean anything.
std::int64_t os_monotonic_ms();

// Dotted text of an IPv4 address (inet_ntoa): a buffer of the calling thread, valid until
// its next call.
const char *os_ntoa(const std::uint8_t addr[4]);

// ---- Random numbers ----------------------------------------------------------------------
// Fills `size` bytes from the operating system's cryptographic random source, keeping
// nothing of its own between calls; safe on any thread, without a lock or the heap. A
// failing source is tried again, or another of the system's read: true, or false with
// the slot set when none gives the bytes.
bool os_random_bytes(void *dst, int size);

// A number, never 0, that stays the same for the life of the process and differs in any
// copy of it (fork, or a clone that does not share its memory) from every number the
// original had: what a thread drew ahead from the random source belongs to the process
// whose number it was drawn under. Cheap enough to ask before every draw.
std::uint32_t os_process_generation();

// ---- Per-thread storage ------------------------------------------------------------------
// Room for everything one thread's lookups keep between calls.
constexpr std::size_t OS_THREAD_BLOCK_SIZE = 16384;

// The calling thread's block of OS_THREAD_BLOCK_SIZE bytes, aligned for any object the
// library keeps: zero when the thread first asks for it, then the same block until the
// thread ends. Made from the heap at the first call, without a race between threads, so
// a thread that never asks pays nothing. Null only when it cannot be made; the next call
// tries again. The last-error slot is left as it was. A lookup takes it once and passes
// its context down.
void *os_thread_block();
// Frees the calling thread's block, when it has one (Win32: as the thread ends; POSIX
// frees it through the key's destructor at thread exit).
void os_thread_block_release();
// Frees every thread's block, as the library is unloaded while the process goes on.
void os_thread_blocks_release_all();

// ---- Configuration lock ----------------------------------------------------------------
// One process-wide lock, usable from the first call without set-up; not recursive. It
// orders the configuration calls among themselves and is held only for short updates of
// the configuration: never across a wait, never by a lookup that would have to wait.
void os_config_lock();
// Takes the lock when no other thread holds it: true, or false at once.
bool os_config_trylock();
void os_config_unlock();

class os_config_guard {
  public:
    os_config_guard() { os_config_lock(); }
    ~os_config_guard() { os_config_unlock(); }
    os_config_guard(const os_config_guard &) = delete;
    os_config_guard &operator=(const os_config_guard &) = delete;
};

// ---- The host's thread, as it was -------------------------------------------------------
// Holds off cancellation (pthread_cancel) for a call's duration and restores the host's
// state after, so a call never ends half-way with a lock taken or a socket open.
class os_cancel_hold {
  public:
    os_cancel_hold();
    ~os_cancel_hold();
    os_cancel_hold(const os_cancel_hold &) = delete;
    os_cancel_hold &operator=(const os_cancel_hold &) = delete;

  private:
    int saved_ = 0;
};

// Around a write to a standard stream: a reader that went away raises no SIGPIPE in the
// host (the write fails instead). The thread's mask and a SIGPIPE the host had pending
// are left as they were.
class os_sigpipe_hold {
  public:
    os_sigpipe_hold();
    ~os_sigpipe_hold();
    os_sigpipe_hold(const os_sigpipe_hold &) = delete;
    os_sigpipe_hold &operator=(const os_sigpipe_hold &) = delete;

  private:
    bool was_pending_ = false;
    bool was_blocked_ = false;
};

// ---- Process --------------------------------------------------------------------------
// Room for an environment value read through os_getenv, and for the longest the system
// keeps (Win32: 32,767 characters with the terminator).
constexpr int OS_ENV_VALUE_SIZE = 1024;
constexpr int OS_ENV_VALUE_MAX_SIZE = 32768;
// The value of an environment variable as the process holds it (Win32: the process
// environment, which SetEnvironmentVariableA and the C runtime's putenv both change), or
// null when it is not set or needs more than `size` bytes. The value may be written into
// `buffer`, which must outlive its use. The last-error slot is left as it was.
const char *os_getenv(const char *name, char *buffer, int size);
// The bytes os_getenv needs for the value of `name`, its terminator included; 0 when it
// is not set. The last-error slot is left as it was.
int os_getenv_size(const char *name);

// Whether the process runs with rights the user who started it may lack (POSIX:
// AT_SECURE, for set-user-id, set-group-id and file capabilities; Win32: never). Its
// environment then names no file and sets no option of the library's.
bool os_elevated();

// Expands "%windir%\SYSTEM32\DRIVERS\ETC\HOSTS" into `dst` (ExpandEnvironmentStringsA):
// true, or false with the slot set when the expansion fails or does not fit. An expansion
// that leaves a variable as typed or gives a relative path leaves `dst` empty (true): no
// hosts file, rather than one found from the current directory. An elevated process
// ignores windir.
bool os_expand_hosts_path(char *dst, int size);

// ---- Text files -------------------------------------------------------------------------
// A text file read line by line, as the C runtime does in text mode (a CR before a LF is
// dropped). The buffer lives inside the record, so reading takes no heap.
struct os_text_file {
    std::intptr_t handle = -1;
    int pos = 0;
    int len = 0;
    std::int64_t taken = 0; // bytes read from the file into buf so far
    char buf[1024];
};
bool os_text_open(os_text_file &f, const char *path);
// fgets: at most size - 1 characters, up to and including a LF, NUL-terminated; null at
// the end of the file or on a read error.
char *os_text_gets(os_text_file &f, char *dst, int size);
void os_text_close(os_text_file &f);
// How many bytes of the file the lines read so far have used up.
std::int64_t os_text_position(const os_text_file &f);
bool os_text_is_open(const os_text_file &f);

// ---- Event log -----------------------------------------------------------------------------
constexpr std::uint16_t OS_EVENT_ERROR = 1;
constexpr std::uint16_t OS_EVENT_WARNING = 2;
constexpr std::uint16_t OS_EVENT_INFORMATION = 4;

using os_event_source = void *;
// RegisterEventSourceA(NULL, name): a handle, or null with the slot set.
os_event_source os_event_register(const char *name);
// ReportEventA(source, type, 0, id, NULL, count, 0, strings, NULL): true, or false with
// the slot set.
bool os_event_report(os_event_source source, std::uint16_t type, std::uint32_t id, int count,
                     const char **strings);
void os_event_deregister(os_event_source source);

} // namespace dnsstub
