// The hosts file: located once per process, read line by line into the host entry, and
// searched for a name in one address family. Each lookup reads it through its own context.
#include "addr/addr.h"
#include "frame/frame.h"
#include "hosts/hosts.h"
#include "wire/wire.h"

#include <atomic>
#include <cstring>

namespace dnsstub {

namespace {

constexpr int SYSTEM_FAILURE_PRIORITY = 3;
constexpr int RESOLVER_FAILURE = -1;
constexpr char COMMENT = '#';
constexpr int WARNING_PRIORITY = 4;
// Far above the block lists people keep in hosts files (a million lines), far below what
// a lookup's time could read: a sparse or endless file is cut off here.
constexpr std::int64_t HOSTS_FILE_READ_MAX = std::int64_t{64} << 20;

// The expanded path, written once by the first lookup that claims it, before the state
// says it is ready. Until then each lookup expands the path into its own context: none
// waits for another, which may have died while writing.
constexpr int PATH_UNSET = 0;
constexpr int PATH_BEING_WRITTEN = 1;
constexpr int PATH_READY = 2;
std::atomic<int> path_state{PATH_UNSET};
char hosts_path[HOSTS_PATH_SIZE];

const char *file_path(lookup_context &cx) {
    if (path_state.load(std::memory_order_acquire) == PATH_READY) return hosts_path;
    char *own = cx.hosts_path;
    if (!os_expand_hosts_path(own, HOSTS_PATH_SIZE)) {
        own[0] = '\0';
        log_message(SYSTEM_FAILURE_PRIORITY, "ExpandEnvironmentStrings(_PATH_HOSTS) failed: %m\n");
    }
    int unset = PATH_UNSET;
    if (path_state.compare_exchange_strong(unset, PATH_BEING_WRITTEN, std::memory_order_acquire)) {
        std::memcpy(hosts_path, own, HOSTS_PATH_SIZE);
        path_state.store(PATH_READY, std::memory_order_release);
    }
    return own;
}

char *skip_blanks(char *p) {
    while (ascii_is_blank(*p))
        ++p;
    return p;
}

// Ends the field at p at its first blank: what follows the blank, or null at the end.
char *end_field(char *p) {
    while (*p != '\0' && !ascii_is_blank(*p))
        ++p;
    if (*p == '\0') return nullptr;
    *p = '\0';
    return p + 1;
}

// The address column, IPv6 text tried first; IPv4 becomes IPv4-mapped under inet6.
bool read_address(lookup_context &cx, const char *field) {
    short family = ADDR_FAMILY_V6;
    short length = ADDR_V6_SIZE;
    if (addr_pton(ADDR_FAMILY_V6, field, cx.host_entry_address) <= 0) {
        if (addr_pton(ADDR_FAMILY_V4, field, cx.host_entry_address) <= 0) return false;
        if (cx.config.options & RESOPT_INET6) {
            map_address_v6(cx.host_entry_address, cx.host_entry_address);
        } else {
            family = ADDR_FAMILY_V4;
            length = ADDR_V4_SIZE;
        }
    }
    cx.host_entry_addrs[0] = cx.host_entry_address;
    cx.host_entry_addrs[1] = nullptr;
    cx.host_entry.h_addr_list = cx.host_entry_addrs;
    cx.host_entry.h_addrtype = family;
    cx.host_entry.h_length = length;
    return true;
}

// The official name starts at rest (empty when only blanks follow the address); the
// first 34 aliases after it are listed.
void read_names(lookup_context &cx, char *rest) {
    char *p = skip_blanks(rest);
    cx.host_entry.h_name = p;
    cx.host_entry.h_aliases = cx.host_entry_aliases;
    int count = 0;
    p = end_field(p);
    while (p != nullptr) {
        p = skip_blanks(p);
        if (*p == '\0') break;
        char *alias = p;
        p = end_field(p);
        if (count < HOST_ENTRY_LIST_MAX) cx.host_entry_aliases[count++] = alias;
    }
    cx.host_entry_aliases[count] = nullptr;
}

// One line to an entry, or false when the line is not usable.
bool parse_line(lookup_context &cx, char *line) {
    if (line[0] == COMMENT) return false;
    char *cut = std::strpbrk(line, "#\n");
    if (cut == nullptr) return false; // no line end: the last line or a piece of a long one
    *cut = '\0';
    char *rest = end_field(line);
    if (rest == nullptr) return false;
    if (!read_address(cx, line)) return false;
    read_names(cx, rest);
    return true;
}

bool names_entry(const dnsstub_hostent &entry, const char *name) {
    if (ascii_equal_nocase(name, entry.h_name)) return true;
    for (char **alias = entry.h_aliases; *alias != nullptr; ++alias)
        if (ascii_equal_nocase(name, *alias)) return true;
    return false;
}

} // namespace

void hosts_open(lookup_context &cx) {
    const char *path = file_path(cx);
    hosts_close(cx);
    if (path[0] != '\0') os_text_open(cx.hosts_file, path);
}

void hosts_close(lookup_context &cx) {
    if (os_text_is_open(cx.hosts_file)) os_text_close(cx.hosts_file);
}

dnsstub_hostent *hosts_next_entry(lookup_context &cx) {
    os_text_file &file = cx.hosts_file;
    if (!os_text_is_open(file)) {
        const char *path = file_path(cx);
        if (path[0] != '\0') os_text_open(file, path);
        if (!os_text_is_open(file)) {
            os_set_error(RESOLVER_FAILURE);
            return nullptr;
        }
    }
    for (;;) {
        if (os_text_position(file) > HOSTS_FILE_READ_MAX) {
            log_message(WARNING_PRIORITY, "hosts file longer than %lld bytes: read no further\n",
                        static_cast<long long>(HOSTS_FILE_READ_MAX));
            os_set_error_wsa(WSAHOST_NOT_FOUND);
            return nullptr;
        }
        if (os_text_gets(file, cx.host_entry_text, HOST_ENTRY_TEXT_SIZE) == nullptr) {
            os_set_error_wsa(WSAHOST_NOT_FOUND);
            return nullptr;
        }
        if (parse_line(cx, cx.host_entry_text)) break;
    }
    os_set_error_wsa(0);
    return &cx.host_entry;
}

dnsstub_hostent *hosts_find_name(lookup_context &cx, const char *name, int family) {
    if (name == nullptr) {
        os_set_error_wsa(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    hosts_open(cx);
    // A file refused once is not opened again for the same search.
    if (!os_text_is_open(cx.hosts_file)) {
        os_set_error(RESOLVER_FAILURE);
        return nullptr;
    }
    dnsstub_hostent *found = nullptr;
    while (dnsstub_hostent *entry = hosts_next_entry(cx)) {
        if (entry->h_addrtype == family && names_entry(*entry, name)) {
            found = entry;
            break;
        }
    }
    hosts_close(cx);
    return found;
}

void hosts_test_reset_paths() {
    hosts_close(this_thread().lookup);
    path_state.store(PATH_UNSET);
    hosts_path[0] = '\0';
}

} // namespace dnsstub
