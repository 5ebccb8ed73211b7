// The hosts file: located once per process, read line by line into the host entry, and
// searched for a name in one address family. Each lookup reads it through its own thread's
// store.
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
// says it is ready. Until then each lookup expands the path into its own store: none
// waits for another, which may have died while writing.
constexpr int PATH_UNSET = 0;
constexpr int PATH_BEING_WRITTEN = 1;
constexpr int PATH_READY = 2;
std::atomic<int> path_state{PATH_UNSET};
char hosts_path[HOSTS_PATH_SIZE];

const char *file_path(host_entry_store &store) {
    if (path_state.load(std::memory_order_acquire) == PATH_READY) return hosts_path;
    char *own = store.path;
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
bool read_address(host_entry_store &store, std::uint32_t options, const char *field) {
    short family = ADDR_FAMILY_V6;
    short length = ADDR_V6_SIZE;
    if (addr_pton(ADDR_FAMILY_V6, field, store.address) <= 0) {
        if (addr_pton(ADDR_FAMILY_V4, field, store.address) <= 0) return false;
        if (options & RESOPT_INET6) {
            map_address_v6(store.address, store.address);
        } else {
            family = ADDR_FAMILY_V4;
            length = ADDR_V4_SIZE;
        }
    }
    store.addrs[0] = store.address;
    store.addrs[1] = nullptr;
    store.entry.h_addr_list = store.addrs;
    store.entry.h_addrtype = family;
    store.entry.h_length = length;
    return true;
}

// The official name starts at rest (empty when only blanks follow the address); the
// first 34 aliases after it are listed.
void read_names(host_entry_store &store, char *rest) {
    char *p = skip_blanks(rest);
    store.entry.h_name = p;
    store.entry.h_aliases = store.aliases;
    int count = 0;
    p = end_field(p);
    while (p != nullptr) {
        p = skip_blanks(p);
        if (*p == '\0') break;
        char *alias = p;
        p = end_field(p);
        if (count < HOST_ENTRY_LIST_MAX) store.aliases[count++] = alias;
    }
    store.aliases[count] = nullptr;
}

// One line to an entry, or false when the line is not usable.
bool parse_line(host_entry_store &store, std::uint32_t options, char *line) {
    if (line[0] == COMMENT) return false;
    char *cut = std::strpbrk(line, "#\n");
    if (cut == nullptr) return false; // no line end: the last line or a piece of a long one
    *cut = '\0';
    char *rest = end_field(line);
    if (rest == nullptr) return false;
    if (!read_address(store, options, line)) return false;
    read_names(store, rest);
    return true;
}

bool names_entry(const dnsstub_hostent &entry, const char *name) {
    if (ascii_equal_nocase(name, entry.h_name)) return true;
    for (char **alias = entry.h_aliases; *alias != nullptr; ++alias)
        if (ascii_equal_nocase(name, *alias)) return true;
    return false;
}

} // namespace

void hosts_open(host_entry_store &store) {
    const char *path = file_path(store);
    hosts_close(store);
    if (path[0] != '\0') os_text_open(store.file, path);
}

void hosts_close(host_entry_store &store) {
    if (os_text_is_open(store.file)) os_text_close(store.file);
}

dnsstub_hostent *hosts_next_entry(host_entry_store &store, std::uint32_t options) {
    os_text_file &file = store.file;
    if (!os_text_is_open(file)) {
        hosts_open(store);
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
        if (os_text_gets(file, store.text, HOST_ENTRY_TEXT_SIZE) == nullptr) {
            os_set_error_wsa(WSAHOST_NOT_FOUND);
            return nullptr;
        }
        if (parse_line(store, options, store.text)) break;
    }
    os_set_error_wsa(0);
    return &store.entry;
}

dnsstub_hostent *hosts_find_name(host_entry_store &store, std::uint32_t options, const char *name,
                                 int family) {
    if (name == nullptr) {
        os_set_error_wsa(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    hosts_open(store);
    // A file refused once is not opened again for the same search.
    if (!os_text_is_open(store.file)) {
        os_set_error(RESOLVER_FAILURE);
        return nullptr;
    }
    dnsstub_hostent *found = nullptr;
    while (dnsstub_hostent *entry = hosts_next_entry(store, options)) {
        if (entry->h_addrtype == family && names_entry(*entry, name)) {
            found = entry;
            break;
        }
    }
    hosts_close(store);
    return found;
}

void hosts_test_reset_paths() {
    path_state.store(PATH_UNSET);
    hosts_path[0] = '\0';
}

} // namespace dnsstub
