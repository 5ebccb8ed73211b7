// Looks names up through the library's exports alone and writes one result line per
// name, so a driver can check the results against a real server. It formats nothing it
// could get wrong on its own: addresses go out as hex bytes.
//
//   interop_lookup [--server A.B.C.D]... [--timeout SECONDS] [--retries PASSES] NAME...
//
// Each result is a line "@@ " and a JSON object: the name asked, the last-error code,
// IsAuthoritativeAnswer, and the host entry when there is one. Anything else on
// standard output is the library's own trace (RES_OPTIONS=debug).
#include "dnsstub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int EXIT_USAGE = 2;
// The library's own defaults, so that leaving an option out changes nothing.
constexpr int DEFAULT_TIMEOUT_SECONDS = 4;
constexpr int DEFAULT_PASSES = 1;
constexpr const char *RESULT_MARK = "@@ ";

void put_json_string(const char *text) {
    std::putchar('"');
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '"' || *p == '\\')
            std::printf("\\%c", *p);
        else if (*p < 0x20 || *p >= 0x7F)
            std::printf("\\u%04x", *p);
        else
            std::putchar(*p);
    }
    std::putchar('"');
}

void put_entry(const dnsstub_hostent &entry) {
    std::printf(", \"name\": ");
    put_json_string(entry.h_name != nullptr ? entry.h_name : "");
    std::printf(", \"aliases\": [");
    for (char **alias = entry.h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
        if (alias != entry.h_aliases) std::printf(", ");
        put_json_string(*alias);
    }
    std::printf("], \"family\": %d, \"length\": %d, \"addresses\": [", entry.h_addrtype,
                entry.h_length);
    for (char **addr = entry.h_addr_list; addr != nullptr && *addr != nullptr; ++addr) {
        if (addr != entry.h_addr_list) std::printf(", ");
        std::putchar('"');
        for (int i = 0; i < entry.h_length; ++i)
            std::printf("%02x", static_cast<unsigned char>((*addr)[i]));
        std::putchar('"');
    }
    std::printf("]");
}

void look_up(const char *name) {
    const dnsstub_hostent *entry = gethostbyname_nt(name);
    const int code = WSAGetLastError();
    const int authoritative = IsAuthoritativeAnswer();
    std::fflush(stdout);
    std::printf("%s{\"query\": ", RESULT_MARK);
    put_json_string(name);
    std::printf(", \"found\": %s, \"code\": %d, \"aa\": %d", entry != nullptr ? "true" : "false",
                code, authoritative);
    if (entry != nullptr) put_entry(*entry);
    std::printf("}\n");
    std::fflush(stdout);
}

int usage(const char *why) {
    std::fprintf(stderr,
                 "interop_lookup: %s\nusage: interop_lookup [--server A.B.C.D]... "
                 "[--timeout SECONDS] [--retries PASSES] NAME...\n",
                 why);
    return EXIT_USAGE;
}

} // namespace

int main(int argc, char **argv) {
    if (res_init() != 0) {
        std::fprintf(stderr, "interop_lookup: res_init failed (%d)\n", WSAGetLastError());
        return EXIT_FAILURE;
    }
    int timeout = DEFAULT_TIMEOUT_SECONDS;
    int retries = DEFAULT_PASSES;
    int first_name = argc;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--server") == 0 && has_value) {
            in_addr address{};
            if (inet_aton(argv[++i], &address) != 1) return usage("bad server address");
            if (res_addnameserver(&address) != 0) return usage("too many servers");
        } else if (std::strcmp(argv[i], "--timeout") == 0 && has_value) {
            timeout = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--retries") == 0 && has_value) {
            retries = std::atoi(argv[++i]);
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return usage("unknown option");
        } else {
            first_name = i;
            break;
        }
    }
    if (first_name == argc) return usage("no name given");
    res_config(timeout, retries);
    for (int i = first_name; i < argc; ++i)
        look_up(argv[i]);
    return EXIT_SUCCESS;
}
