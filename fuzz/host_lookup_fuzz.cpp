// The whole host lookup from the caller's name, through the exports, with no name server:
// every name that is not numeric is built into a query, sent nowhere and looked up in the
// hosts file, a dotless one first replaced through the alias file. Both files come from
// the input, at the paths the library reads (HOSTALIASES and windir name temporary
// files). The result must be a sound host entry that names the name looked up, or a
// failure whose code says why; a name is refused as unbuildable (11003) exactly when a
// plain reading of the name rules refuses it.
#include "fuzz_support.h"
#include "name_model.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "query/query.h"

#include "dnsstub.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace dnsstub;

namespace {

constexpr std::uint8_t INET6_BIT = 0x1;
constexpr std::uint8_t DEBUG_BIT = 0x2;
constexpr std::uint8_t NO_ALIASES_BIT = 0x4;
constexpr std::size_t NAME_LENGTH_MAX = 1024; // what the search lets through

std::string alias_path;
std::string hosts_path;

bool in_text_area(const char *p) {
    return p >= test_thread_record().hosts.text &&
           p < test_thread_record().hosts.text + HOST_ENTRY_TEXT_SIZE &&
           strnlen(p, static_cast<std::size_t>(test_thread_record().hosts.text +
                                               HOST_ENTRY_TEXT_SIZE - p)) <
               static_cast<std::size_t>(test_thread_record().hosts.text + HOST_ENTRY_TEXT_SIZE - p);
}

bool in_address_storage(const char *p, int length) {
    const char *text_end = test_thread_record().hosts.text + HOST_ENTRY_TEXT_SIZE;
    return (p == test_thread_record().hosts.address) ||
           (p >= test_thread_record().hosts.text && p + length <= text_end);
}

void write_file(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", path.c_str());
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size, "short write");
    std::fclose(f);
}

// The next NUL-ended piece of the input (the rest when there is no NUL).
std::size_t piece(const std::uint8_t *data, std::size_t size) {
    std::size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    return n;
}

// Whether the search could build a query for `name`: at most 1024 characters, and the
// name without one final dot encodes.
bool buildable(const std::string &name) {
    if (name.size() > NAME_LENGTH_MAX) return false;
    std::string sent = name;
    if (!sent.empty() && sent.back() == '.') sent.pop_back();
    return fuzz::model_text_to_wire(sent).has_value();
}

// Numeric text takes only hex digits, colons and dots; any other name goes to the search.
bool could_be_numeric(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') ||
              (fuzz::ascii_fold(c) >= 'a' && fuzz::ascii_fold(c) <= 'f') || c == ':' || c == '.'))
            return false;
    return true;
}

void check_entry(const dnsstub_hostent &e, bool inet6, const std::string &looked_up) {
    FUZZ_CHECK(os_get_error() == 0, "an entry with code %d", os_get_error());
    FUZZ_CHECK(inet6 ? (e.h_addrtype == 24 && e.h_length == 16)
                     : (e.h_addrtype == 2 && e.h_length == 4),
               "family %d length %d (inet6 %d)", e.h_addrtype, e.h_length, inet6);
    FUZZ_CHECK(e.h_name != nullptr && in_text_area(e.h_name), "official name outside the entry");
    bool named = fuzz::same_name(e.h_name, looked_up.c_str());
    int count = 0;
    for (; e.h_aliases[count] != nullptr; ++count) {
        FUZZ_CHECK(count < HOST_ENTRY_LIST_MAX, "more than %d aliases", HOST_ENTRY_LIST_MAX);
        FUZZ_CHECK(in_text_area(e.h_aliases[count]), "alias %d outside the entry", count);
        named = named || fuzz::same_name(e.h_aliases[count], looked_up.c_str());
    }
    FUZZ_CHECK(named, "the entry for \"%s\" does not name it", looked_up.c_str());
    for (count = 0; e.h_addr_list[count] != nullptr; ++count) {
        FUZZ_CHECK(count < HOST_ENTRY_LIST_MAX, "more than %d addresses", HOST_ENTRY_LIST_MAX);
        FUZZ_CHECK(in_address_storage(e.h_addr_list[count], e.h_length),
                   "address %d outside the entry", count);
    }
    FUZZ_CHECK(count >= 1, "an entry without an address");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_process();
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    std::string aliases = base + "/dnsstub-fuzz-lookup-aliases-XXXXXX";
    int fd = ::mkstemp(aliases.data());
    if (fd < 0) std::abort();
    ::close(fd);
    alias_path = aliases;
    std::string root = base + "/dnsstub-fuzz-lookup-hosts-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) std::abort();
    std::string dir = root;
    for (const char *part : {"/SYSTEM32", "/DRIVERS", "/ETC"}) {
        dir += part;
        if (::mkdir(dir.c_str(), 0700) != 0) std::abort();
    }
    hosts_path = dir + "/HOSTS";
    // The library expands the hosts path once per process, at its first use.
    ::setenv("windir", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Control byte, the name up to a NUL, the alias file up to a NUL, the hosts file.
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const bool inet6 = (control & INET6_BIT) != 0;
    std::size_t at = 1;
    fuzz::tail_text name(data + at, size - at);
    at += std::min(size - at, piece(data + at, size - at) + 1);
    const std::size_t alias_size = piece(data + at, size - at);
    write_file(alias_path, data + at, alias_size);
    at += std::min(size - at, alias_size + 1);
    write_file(hosts_path, data + at, size - at);

    if (control & NO_ALIASES_BIT)
        ::unsetenv("HOSTALIASES");
    else
        ::setenv("HOSTALIASES", alias_path.c_str(), 1);
    std::string options =
        std::string(inet6 ? "inet6 " : "") + ((control & DEBUG_BIT) ? "debug" : "");
    ::setenv("RES_OPTIONS", options.c_str(), 1);
    test_change_settings([&](resolver_record &rs) {
        rs.options = 0;
    }); // the options of the last input go; res_init reads the new
    FUZZ_CHECK(res_init() == 0, "res_init failed");

    // The name the lookup takes: a dotless one listed in the alias file becomes its target.
    std::string looked_up = name.c_str();
    bool chained = false;
    if (looked_up.find('.') == std::string::npos) {
        if (const char *target = host_alias_find(test_lookup_context(),
                                                 test_thread_record().aliases, looked_up.c_str())) {
            looked_up = target;
            // A dotless target is replaced once more when the query is built.
            chained = looked_up.find('.') == std::string::npos &&
                      host_alias_find(test_lookup_context(), test_thread_record().aliases,
                                      looked_up.c_str()) != nullptr;
        }
    }

    os_set_error(777);
    dnsstub_hostent *e = gethostbyname_nt(name.c_str());
    const bool judged = !chained; // the rules are held against the name the query carries
    if (e != nullptr) {
        FUZZ_CHECK(e == &test_thread_record().hosts.entry, "a result that is not the host entry");
        check_entry(*e, inet6, looked_up);
        // A name no query can carry is found only as numeric text, which is kept whole.
        if (judged && !buildable(looked_up))
            FUZZ_CHECK(could_be_numeric(looked_up) && e->h_aliases[0] == nullptr &&
                           looked_up == e->h_name,
                       "\"%s\", which no query can carry, was found", looked_up.c_str());
        return 0;
    }
    const int code = os_get_error();
    FUZZ_CHECK(code == WSAHOST_NOT_FOUND || code == WSANO_RECOVERY, "\"%s\" failed with code %d",
               name.c_str(), code);
    if (judged && code == WSANO_RECOVERY)
        FUZZ_CHECK(!buildable(looked_up), "\"%s\" refused, yet the rules accept it",
                   looked_up.c_str());
    if (judged && !could_be_numeric(looked_up) && !buildable(looked_up))
        FUZZ_CHECK(code == WSANO_RECOVERY, "\"%s\" gave %d, yet the rules refuse it",
                   looked_up.c_str(), code);
    return 0;
}
