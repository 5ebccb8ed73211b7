// Host lookup: the calling thread's host entry that every lookup returns and its
// storage, the answer parser that fills it from a DNS reply, the hosts file, and the
// lookup of one address family.
#pragma once

#include "frame/frame.h"
#include "platform/platform.h"
#include "query/query.h"

#include "dnsstub.h"

#include <cstddef>
#include <cstdint>

namespace dnsstub {

constexpr int HOST_ENTRY_LIST_SLOTS = DNSSTUB_ENTRY_ADDRESS_MAX + 1; // and the terminating null
constexpr int HOST_ENTRY_LIST_MAX = HOST_ENTRY_LIST_SLOTS - 1;
constexpr int HOST_ENTRY_TEXT_SIZE = DNSSTUB_ENTRY_TEXT_SIZE;
constexpr int HOST_ENTRY_ADDRESS_SIZE = 16;
constexpr int HOSTS_PATH_SIZE = 260; // the Windows path limit
// A name kept from a reply takes, with its terminator, fewer bytes than this.
constexpr int HOST_NAME_SIZE_LIMIT = 64;
// Each family lookup receives its reply into a buffer of this size.
constexpr int REPLY_BUFFER_SIZE = DNSSTUB_REPLY_BUFFER_SIZE;

// The host entry has the Winsock hostent layout on every platform.
static_assert(offsetof(dnsstub_hostent, h_name) == 0);
static_assert(offsetof(dnsstub_hostent, h_aliases) == sizeof(char *));
static_assert(offsetof(dnsstub_hostent, h_addrtype) == 2 * sizeof(char *));
static_assert(offsetof(dnsstub_hostent, h_length) == 2 * sizeof(char *) + sizeof(short));
static_assert(offsetof(dnsstub_hostent, h_addr_list) == 3 * sizeof(char *));
static_assert(sizeof(dnsstub_hostent) == 4 * sizeof(char *));
static_assert(sizeof(char *) != 4 ||
                  (offsetof(dnsstub_hostent, h_addrtype) == 8 &&
                   offsetof(dnsstub_hostent, h_length) == 10 &&
                   offsetof(dnsstub_hostent, h_addr_list) == 12 && sizeof(dnsstub_hostent) == 16),
              "the 32-bit Winsock hostent");

// The host layer's part of a thread's record: the entry every lookup of the thread
// returns, overwritten by the next, its storage (the text area and the address buffer
// 4-byte aligned), the hosts file being read, and its path, expanded here until the
// process keeps one.
struct host_entry_store {
    dnsstub_hostent entry{};
    char *aliases[HOST_ENTRY_LIST_SLOTS]{};
    char *addrs[HOST_ENTRY_LIST_SLOTS]{};
    alignas(4) char text[HOST_ENTRY_TEXT_SIZE]{};
    alignas(4) char address[HOST_ENTRY_ADDRESS_SIZE]{};
    os_text_file file{};
    char path[HOSTS_PATH_SIZE]{};
};

// Parses the reply (reply_length bytes, never read beyond) to an A or AAAA query into
// the store's entry, judging address lengths by the h_length the caller set; the report
// and the trace go to the context. &store.entry with the slot 0 and at least one
// address, or null with WSANO_RECOVERY.
// With `cut` (the exchange cut a longer TCP reply to the buffer), a record crossing the
// end ends the walk with what was accepted; otherwise it makes the reply malformed.
// Logs doubtful records at priority 5; maps IPv4 addresses to IPv6 while RESOPT_INET6
// is set.
dnsstub_hostent *getanswer(lookup_context &cx, host_entry_store &store, const std::uint8_t *reply,
                           int reply_length, int query_type, bool cut = false);

// Turns an IPv4 host entry into one of IPv4-mapped IPv6 addresses written from
// `position` (inside the text area) on, with `free_count` bytes counted as free; both
// are advanced. Addresses that do not fit are dropped from the end of the list. An
// entry that is not family 2 with length 4 is left alone. The slot is untouched.
void map_entry_v6(host_entry_store &store, char *&position, int &free_count);

// Writes the 16-byte ::ffff:a.b.c.d form of the 4 bytes at src to dst; the two may
// overlap or be the same place.
void map_address_v6(const void *src, void *dst);

// Opens the hosts file for reading in the store (reopening it from the top if it was
// open there). A failed open is reported by the next hosts_next_entry.
void hosts_open(host_entry_store &store);
// Closes the hosts file if it is open.
void hosts_close(host_entry_store &store);
// The host entry from the next usable line with the slot 0; or null with -1 when the file
// cannot be opened, WSAHOST_NOT_FOUND at its end or on a read error. With RESOPT_INET6
// in `options`, IPv4 addresses are mapped to IPv6.
dnsstub_hostent *hosts_next_entry(host_entry_store &store, std::uint32_t options);
// The host entry for the first line of `family` (2 or 24) whose name or a listed alias
// equals `name` in ASCII case-insensitive comparison; or null with the slot as
// hosts_next_entry left it. Opens and closes the file on every call.
dnsstub_hostent *hosts_find_name(host_entry_store &store, std::uint32_t options, const char *name,
                                 int family);

// Test seam: forgets the expanded path, so the next use expands it again. The caller
// closes its own file first.
void hosts_test_reset_paths();

// The lookup of one family (2: A records, 24: AAAA): numeric text at once, otherwise
// the search, with the hosts file when the exchange reached no server. &store.entry with
// the slot 0, or null with 11001-11004 or -1.
dnsstub_hostent *host_lookup_family(lookup_context &cx, host_entry_store &store,
                                    host_alias_buffer &aliases, const char *name, int family);

} // namespace dnsstub
