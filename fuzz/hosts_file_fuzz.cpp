// The hosts-file reader on arbitrary file contents. The file goes where the library
// looks for it: windir names a temporary directory, so the path is
// $windir/SYSTEM32/DRIVERS/ETC/HOSTS. Every entry read must keep the entry's limits,
// and hosts_find_name must return the first entry of the family that carries the name.
#include "fuzz_support.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "platform/platform.h"

#include <string>
#include <sys/stat.h>

using namespace dnsstub;

namespace {

constexpr int LIST_ENTRIES_MAX = 34;
constexpr int ENTRIES_MAX = 100000; // far more lines than an input can hold
std::string hosts_path;

// An empty string passes, which is why check_entry tests each alias for a first character
// separately.
bool clean_field(const char *s) {
    for (; *s; ++s)
        if (*s == ' ' || *s == '\t' || *s == '#' || *s == '\n') return false;
    return true;
}

bool entry_names(const dnsstub_hostent &e, const char *name) {
    if (fuzz::same_name(e.h_name, name)) return true;
    for (int i = 0; e.h_aliases[i] != nullptr; ++i)
        if (fuzz::same_name(e.h_aliases[i], name)) return true;
    return false;
}

void check_entry(const dnsstub_hostent &e, bool inet6) {
    FUZZ_CHECK(&e == &test_thread_record().hosts.entry, "entry is not the host entry");
    FUZZ_CHECK(os_get_error() == 0, "entry left code %d", os_get_error());
    // With inet6 on, only family 24 with 16 bytes passes; with it off, both families may appear,
    // each with its own length.
    FUZZ_CHECK((e.h_addrtype == 24 && e.h_length == 16) ||
                   (!inet6 && e.h_addrtype == 2 && e.h_length == 4),
               "family %d length %d", e.h_addrtype, e.h_length);
    FUZZ_CHECK(e.h_addr_list[0] != nullptr && e.h_addr_list[1] == nullptr,
               "not exactly one address");
    FUZZ_CHECK(e.h_name != nullptr && clean_field(e.h_name), "bad official name");
    int aliases = 0;
    for (; e.h_aliases[aliases] != nullptr; ++aliases) {
        FUZZ_CHECK(aliases < LIST_ENTRIES_MAX, "more than %d aliases", LIST_ENTRIES_MAX);
        FUZZ_CHECK(e.h_aliases[aliases][0] != '\0' && clean_field(e.h_aliases[aliases]),
                   "bad alias %d", aliases);
    }
}

// Mode "wb" empties the file first, so nothing of the previous input remains, and fclose flushes
// the bytes before the library reads the path.
void write_file(const std::uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(hosts_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", hosts_path.c_str());
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size, "short write");
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    char root[] = "/tmp/dnsstub-fuzz-hosts-XXXXXX";
    if (::mkdtemp(root) == nullptr) std::abort();
    std::string dir = root;
    // mkdir makes one level at a time, so the parts are created from the outside in.
    for (const char *part : {"/SYSTEM32", "/DRIVERS", "/ETC"}) {
        dir += part;
        if (::mkdir(dir.c_str(), 0700) != 0) std::abort();
    }
    hosts_path = dir + "/HOSTS";
    // The library expands the path once per process, at its first hosts-file call.
    ::setenv("windir", root, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Control byte (family, inet6), the name to find up to a NUL, then the file.
    if (size < 1) return 0;
    int family = (data[0] & 0x1) ? 24 : 2;
    bool inet6 = (data[0] & 0x2) != 0;
    fuzz::tail_text name(data + 1, size - 1);
    std::size_t name_size = std::strlen(name.c_str()) + 1;
    const std::uint8_t *file = data + 1 + name_size;
    // name_size counts the NUL. With no NUL in the input it exceeds the size - 1 bytes after the
    // control byte, and the file is left empty where the subtraction would wrap. For size 10 and
    // the name "abc", name_size is 4 and the file gets 5 bytes.
    write_file(file, size - 1 < name_size ? 0 : size - 1 - name_size);
    test_change_settings([&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS; });
    if (inet6) test_change_settings([](resolver_record &rs) { rs.options |= RESOPT_INET6; });

    std::string first_match;
    bool found = false;
    int entries = 0;
    os_set_error(0);
    // Reads the file to its end and remembers the first entry of the wanted family that bears the
    // name. With inet6 on, check_entry admits only family 24, so a search for family 2 must then
    // find nothing.
    while (dnsstub_hostent *e =
               hosts_next_entry(test_thread_record().hosts, test_lookup_context().config.options)) {
        check_entry(*e, inet6);
        FUZZ_CHECK(++entries < ENTRIES_MAX, "the reader does not end");
        if (!found && e->h_addrtype == family && entry_names(*e, name.c_str())) {
            found = true;
            // Copied into a string because each entry comes back in the same host entry, which the
            // next read reuses.
            first_match = e->h_name;
        }
        // check_entry expects 0 for the next entry, and the check after the loop needs the end of
        // the file to set its own code.
        os_set_error(0);
    }
    FUZZ_CHECK(os_get_error() == WSAHOST_NOT_FOUND, "end of file left code %d", os_get_error());
    // Ends the sequential read before the search, whose result is judged from the top of the file.
    hosts_close(test_thread_record().hosts);

    dnsstub_hostent *e = hosts_find_name(
        test_thread_record().hosts, test_lookup_context().config.options, name.c_str(), family);
    if (!found) {
        FUZZ_CHECK(e == nullptr, "found \"%s\", which no entry names", name.c_str());
        FUZZ_CHECK(os_get_error() == WSAHOST_NOT_FOUND, "miss left code %d", os_get_error());
        return 0;
    }
    FUZZ_CHECK(e != nullptr, "\"%s\" not found", name.c_str());
    // The code was last seen as WSAHOST_NOT_FOUND, so it must have been replaced with 0 for a hit
    // to pass here.
    check_entry(*e, inet6);
    FUZZ_CHECK(e->h_addrtype == family, "entry of family %d", e->h_addrtype);
    FUZZ_CHECK(first_match == e->h_name, "found \"%s\", the first entry is \"%s\"", e->h_name,
               first_match.c_str());
    return 0;
}
