// dnsstub: looks host names up with the dnsstub library and prints the host entries.
// It uses only the library's six exports (and the error slot), as a host would.
#include "address_text.h"

#include "dnsstub.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int MAX_SERVERS = 6;
constexpr int MAX_SECONDS = 3600;
constexpr int MAX_PASSES = 100;

// Error codes as the library leaves them.
constexpr int CODE_NO_ERROR = 0;
constexpr int CODE_RESOLVER_FAILURE = -1;
constexpr int CODE_HOST_NOT_FOUND = 11001;
constexpr int CODE_TRY_AGAIN = 11002;
constexpr int CODE_NO_RECOVERY = 11003;
constexpr int CODE_NO_DATA = 11004;

enum exit_status : int {
    EXIT_FOUND = 0,
    EXIT_NOT_FOUND = 1,
    EXIT_USAGE = 2,
    EXIT_TEMPORARY = 3,
    EXIT_OTHER = 4,
};

struct code_row {
    int code;
    const char *message;
    const char *winsock_name;
    exit_status status;
};

constexpr code_row CODE_TABLE[] = {
    {CODE_NO_ERROR, "found", "NO_ERROR", EXIT_FOUND},
    {CODE_HOST_NOT_FOUND, "host not found", "WSAHOST_NOT_FOUND", EXIT_NOT_FOUND},
    {CODE_NO_DATA, "no data", "WSANO_DATA", EXIT_NOT_FOUND},
    {CODE_TRY_AGAIN, "try again", "WSATRY_AGAIN", EXIT_TEMPORARY},
    {CODE_NO_RECOVERY, "no recovery", "WSANO_RECOVERY", EXIT_OTHER},
    {CODE_RESOLVER_FAILURE, "resolver not initialised or hosts file unreadable", nullptr,
     EXIT_OTHER},
};

constexpr code_row UNKNOWN_CODE = {0, "lookup failed", nullptr, EXIT_OTHER};

const code_row &code_info(int code) {
    for (const code_row &row : CODE_TABLE)
        if (row.code == code) return row;
    return UNKNOWN_CODE;
}

constexpr const char *USAGE =
    "Usage: dnsstub [options] NAME...\n"
    "Looks each NAME up with gethostbyname_nt and prints the host entry.\n"
    "\n"
    "  -s, --server ADDR      ask the name server at dotted IPv4 ADDR (up to six)\n"
    "  -t, --timeout SECONDS  base time-out per server (default 4)\n"
    "  -r, --retries PASSES   passes over the servers (default 1)\n"
    "  -6, --inet6            prefer IPv6; IPv4 results as IPv4-mapped IPv6\n"
    "  -d, --debug            trace the resolver on standard output\n"
    "  -a, --aliases FILE     read host aliases from FILE (sets HOSTALIASES)\n"
    "      --json             one JSON object per name, one per line\n"
    "  -h, --help             print this text\n"
    "      --version          print the version\n"
    "\n"
    "Exit status: 0 every name found, 1 not found or no data, 2 usage error,\n"
    "3 temporary failure, 4 other failure (the worst of all names).\n";

struct options {
    in_addr servers[MAX_SERVERS] = {};
    int server_count = 0;
    int timeout = 0; // 0: the library's default
    int retries = 0;
    bool inet6 = false;
    bool debug = false;
    const char *aliases = nullptr;
    bool json = false;
    bool help = false;
    bool version = false;
    std::vector<const char *> names;
};

struct usage_error {
    std::string text;
};

bool parse_count(const char *text, int max, int &out) {
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > max) return false;
    }
    if (value < 1) return false;
    out = static_cast<int>(value);
    return true;
}

// The option's value: attached ("-s1.2.3.4", "--server=1.2.3.4") or the next argument.
const char *option_value(const char *attached, int &i, int argc, char **argv, const char *opt) {
    if (attached != nullptr) return attached;
    if (i + 1 >= argc) throw usage_error{std::string("option ") + opt + " needs a value"};
    return argv[++i];
}

void add_server(options &o, const char *text) {
    if (o.server_count == MAX_SERVERS) throw usage_error{"at most six servers"};
    in_addr address{};
    // inet_aton also takes "1.2.3.4 junk": a server address must be the whole argument.
    if (std::strpbrk(text, " \t\n\v\f\r") != nullptr || inet_aton(text, &address) != 1)
        throw usage_error{std::string("bad server address '") + text + "'"};
    o.servers[o.server_count++] = address;
}

// Handles one option; `attached` is its value when given in the same argument.
void apply_option(options &o, const std::string &opt, const char *attached, int &i, int argc,
                  char **argv) {
    auto value = [&] { return option_value(attached, i, argc, argv, opt.c_str()); };
    auto no_value = [&] {
        if (attached != nullptr) throw usage_error{"option " + opt + " takes no value"};
    };
    if (opt == "-s" || opt == "--server") {
        add_server(o, value());
    } else if (opt == "-t" || opt == "--timeout") {
        if (!parse_count(value(), MAX_SECONDS, o.timeout))
            throw usage_error{"bad time-out (1 to 3600 seconds)"};
    } else if (opt == "-r" || opt == "--retries") {
        if (!parse_count(value(), MAX_PASSES, o.retries))
            throw usage_error{"bad number of passes (1 to 100)"};
    } else if (opt == "-a" || opt == "--aliases") {
        o.aliases = value();
    } else if (opt == "-6" || opt == "--inet6") {
        no_value();
        o.inet6 = true;
    } else if (opt == "-d" || opt == "--debug") {
        no_value();
        o.debug = true;
    } else if (opt == "--json") {
        no_value();
        o.json = true;
    } else if (opt == "-h" || opt == "--help") {
        no_value();
        o.help = true;
    } else if (opt == "--version") {
        no_value();
        o.version = true;
    } else {
        throw usage_error{"unknown option '" + opt + "'"};
    }
}

options parse_arguments(int argc, char **argv) {
    options o;
    bool only_names = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (only_names || arg[0] != '-' || arg[1] == '\0') {
            o.names.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            only_names = true;
        } else if (arg[1] == '-') {
            const char *eq = std::strchr(arg, '=');
            std::string opt = eq ? std::string(arg, eq) : std::string(arg);
            apply_option(o, opt, eq ? eq + 1 : nullptr, i, argc, argv);
        } else {
            std::string opt(arg, 2);
            apply_option(o, opt, arg[2] != '\0' ? arg + 2 : nullptr, i, argc, argv);
        }
    }
    if (!o.help && !o.version && o.names.empty()) throw usage_error{"no name given"};
    return o;
}

void set_environment(const char *name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Adds the option words to what RES_OPTIONS already holds.
void add_resolver_options(const options &o) {
    std::string words;
    if (const char *current = std::getenv("RES_OPTIONS")) words = current;
    auto add = [&words](const char *word) {
        if (!words.empty()) words += ' ';
        words += word;
    };
    if (o.inet6) add("inet6");
    if (o.debug) add("debug");
    if (o.inet6 || o.debug) set_environment("RES_OPTIONS", words);
    if (o.aliases != nullptr) set_environment("HOSTALIASES", o.aliases);
}

struct lookup_result {
    const char *query;
    int code;
    int authoritative;
    std::string name;
    std::vector<std::string> aliases;
    int family = 0;
    int length = 0;
    std::vector<std::string> addresses;
};

std::string address_text(const char *bytes, int length) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    if (length == 4) return ipv4_text(b);
    if (length == 16) return ipv6_text(b);
    std::string out;
    char part[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, "%02x", b[i]);
        out += part;
    }
    return out;
}

// The entry is copied at once: the next lookup overwrites it.
lookup_result look_up(const char *name) {
    lookup_result r{};
    r.query = name;
    const dnsstub_hostent *e = gethostbyname_nt(name);
    r.code = e != nullptr ? 0 : WSAGetLastError();
    r.authoritative = IsAuthoritativeAnswer();
    if (e == nullptr) return r;
    r.name = e->h_name != nullptr ? e->h_name : "";
    for (char **a = e->h_aliases; a != nullptr && *a != nullptr; ++a)
        r.aliases.push_back(*a);
    r.family = e->h_addrtype;
    r.length = e->h_length;
    for (char **p = e->h_addr_list; p != nullptr && *p != nullptr; ++p)
        r.addresses.push_back(address_text(*p, e->h_length));
    return r;
}

void print_plain(const lookup_result &r, bool first) {
    if (!first) std::printf("\n");
    std::printf("name: %s\n", r.name.c_str());
    for (const std::string &a : r.aliases)
        std::printf("alias: %s\n", a.c_str());
    for (const std::string &a : r.addresses)
        std::printf("address: %s\n", a.c_str());
    std::printf("authoritative: %s\n", r.authoritative ? "yes" : "no");
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629), or 0.
int utf8_sequence(const unsigned char *p) {
    int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
    if (n == 0 || p[0] > 0xF4) return 0;
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    std::uint32_t cp = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// JSON text of any bytes: well-formed UTF-8 is kept, every other byte from 0x80 up is
// written as \u00XX (read as Latin-1), so the output is valid JSON whatever a hosts file
// holds.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    char esc[8];
    const auto *p = reinterpret_cast<const unsigned char *>(s.c_str());
    while (*p != 0) {
        unsigned char c = *p;
        int n = c >= 0x80 ? utf8_sequence(p) : 0;
        if (n > 0) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
            p += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
        ++p;
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + json_string(items[i]);
    return out + "]";
}

void print_json(const lookup_result &r) {
    bool ok = r.code == 0;
    const code_row &info = code_info(r.code);
    std::string line = "{\"query\":" + json_string(r.query);
    line += ",\"name\":" + (ok ? json_string(r.name) : std::string("null"));
    line += ",\"aliases\":" + json_list(r.aliases);
    line += ",\"family\":" + (ok ? std::to_string(r.family) : std::string("null"));
    line += ",\"length\":" + (ok ? std::to_string(r.length) : std::string("null"));
    line += ",\"addresses\":" + json_list(r.addresses);
    line += ",\"authoritative\":" + std::string(r.authoritative ? "true" : "false");
    line += ",\"error\":" + std::to_string(r.code);
    line += ",\"error_name\":" +
            (info.winsock_name ? json_string(info.winsock_name) : std::string("null"));
    std::printf("%s}\n", line.c_str());
}

int run(const options &o) {
    res_config(o.timeout, o.retries); // before res_init, which fills the zeros in
    if (res_init() != 0) {
        std::fprintf(stderr, "dnsstub: the resolver cannot be initialised\n");
        return EXIT_OTHER;
    }
    for (int i = 0; i < o.server_count; ++i) {
        if (res_addnameserver(&o.servers[i]) != 0) {
            std::fprintf(stderr, "dnsstub: server %d not added\n", i + 1);
            return EXIT_OTHER;
        }
    }
    int status = EXIT_FOUND;
    bool first = true;
    for (const char *name : o.names) {
        lookup_result r = look_up(name);
        const code_row &info = code_info(r.code);
        if (o.json) {
            print_json(r);
        } else if (r.code == 0) {
            print_plain(r, first);
            first = false;
        }
        if (r.code != 0) std::fprintf(stderr, "dnsstub: %s: %s (%d)\n", name, info.message, r.code);
        if (info.status > status) status = info.status;
        std::fflush(stdout);
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    options o;
    try {
        o = parse_arguments(argc, argv);
    } catch (const usage_error &e) {
        std::fprintf(stderr, "dnsstub: %s; try 'dnsstub --help'\n", e.text.c_str());
        return EXIT_USAGE;
    }
    if (o.help) {
        std::fputs(USAGE, stdout);
        return EXIT_FOUND;
    }
    if (o.version) {
        std::printf("dnsstub %s\n", DNSSTUB_VERSION);
        return EXIT_FOUND;
    }
    add_resolver_options(o);
    return run(o);
}
