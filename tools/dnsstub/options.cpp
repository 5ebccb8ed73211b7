#include "options.h"

#include "tool_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int MAX_SECONDS = 3600;
constexpr int MAX_PASSES = 100;

enum class option_id {
    server,
    timeout,
    retries,
    inet6,
    both,
    debug,
    verbose,
    aliases,
    json,
    names_file,
    jobs,
    help,
    version
};

struct option_row {
    char short_name; // 0: long form only
    const char *long_name;
    const char *value_name; // null: a flag
    option_id id;
    const char *help;
};

constexpr option_row OPTION_TABLE[] = {
    {'s', "server", "ADDR", option_id::server,
     "ask the name server at ADDR (four dotted numbers); up to six"},
    {'t', "timeout", "SECONDS", option_id::timeout, "base time-out per server, 1-3600 (default 4)"},
    {'r', "retries", "PASSES", option_id::retries, "passes over the servers, 1-100 (default 1)"},
    {'6', "inet6", nullptr, option_id::inet6, "prefer IPv6; IPv4 results as IPv4-mapped IPv6"},
    {'b', "both", nullptr, option_id::both,
     "look each name up for IPv4, then with inet6 for IPv6; print both"},
    {'d', "debug", nullptr, option_id::debug, "show the library's trace, with every DNS message"},
    {'v', "verbose", nullptr, option_id::verbose,
     "after each name: time taken, servers asked, transport"},
    {'a', "aliases", "FILE", option_id::aliases, "read host aliases from FILE (sets HOSTALIASES)"},
    {0, "json", nullptr, option_id::json, "one JSON object per name, one per line"},
    {'f', "file", "FILE", option_id::names_file,
     "also look up the names of FILE, one a line ('-': standard input)"},
    {'j', "jobs", "N", option_id::jobs, "look names up on N threads, 1-64 (default 1)"},
    {'h', "help", nullptr, option_id::help, "print this text"},
    {0, "version", nullptr, option_id::version, "print the version"},
};

const option_row *find_short(char c) {
    for (const option_row &row : OPTION_TABLE)
        if (row.short_name != 0 && row.short_name == c) return &row;
    return nullptr;
}

const option_row *find_long(const std::string &name) {
    for (const option_row &row : OPTION_TABLE)
        if (name == row.long_name) return &row;
    return nullptr;
}

// A whole number from 1 to max, in plain decimal digits: no sign, no blank, no suffix.
bool parse_count(const char *text, int max, int &out) {
    if (*text == '\0') return false;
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

// Exactly four decimal numbers of 0-255 with a dot between each two: inet_aton's shorter,
// octal and hexadecimal forms ("1.2.3" as 1.2.0.3) are not what a person means here.
bool parse_dotted_quad(const char *text, in_addr &address) {
    unsigned char bytes[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return false;
        int value = 0, digits = 0;
        for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits)
            value = value * 10 + (*p - '0');
        if (digits == 0 || digits > 3 || value > 255) return false;
        bytes[i] = static_cast<unsigned char>(value);
    }
    if (*p != '\0') return false;
    std::memcpy(&address, bytes, sizeof bytes);
    return true;
}

void take_server(options &o, const char *text) {
    in_addr address{};
    if (!parse_dotted_quad(text, address))
        throw usage_error{std::string("bad server address '") + text +
                          "': give four dotted numbers from 0 to 255"};
    if (!add_server(o, address)) throw usage_error{"at most six servers"};
}

// The library reads the file itself and says nothing when it cannot: check it here.
void check_readable(const char *path) {
    std::string error;
    if (std::FILE *f = open_regular_file(path, error)) {
        std::fclose(f);
        return;
    }
    throw usage_error{std::string("cannot read the aliases file '") + path + "': " + error};
}

void apply(options &o, const option_row &row, const char *value, const std::string &shown) {
    switch (row.id) {
    case option_id::server:
        take_server(o, value);
        break;
    case option_id::timeout:
        if (!parse_count(value, MAX_SECONDS, o.timeout))
            throw usage_error{shown + " takes a whole number of seconds from 1 to 3600, not '" +
                              value + "'"};
        break;
    case option_id::retries:
        if (!parse_count(value, MAX_PASSES, o.retries))
            throw usage_error{shown + " takes a whole number of passes from 1 to 100, not '" +
                              value + "'"};
        break;
    case option_id::aliases:
        o.aliases = value;
        break;
    case option_id::inet6:
        o.inet6 = true;
        break;
    case option_id::both:
        o.both = true;
        break;
    case option_id::debug:
        o.debug = true;
        break;
    case option_id::verbose:
        o.verbose = true;
        break;
    case option_id::json:
        o.json = true;
        break;
    case option_id::names_file:
        o.names_file = value;
        break;
    case option_id::jobs:
        if (!parse_count(value, MAX_JOBS, o.jobs))
            throw usage_error{shown + " takes a whole number of threads from 1 to 64, not '" +
                              value + "'"};
        break;
    case option_id::help:
        o.help = true;
        break;
    case option_id::version:
        o.version = true;
        break;
    }
}

// "--name" or "--name=value"; a value not attached comes from the next argument.
void parse_long(options &o, const char *arg, int &i, int argc, char **argv) {
    const char *eq = std::strchr(arg, '=');
    std::string name = eq ? std::string(arg + 2, eq) : std::string(arg + 2);
    std::string shown = "--" + name;
    const option_row *row = find_long(name);
    if (row == nullptr) throw usage_error{"unknown option '" + shown + "'"};
    if (row->value_name == nullptr) {
        if (eq != nullptr) throw usage_error{"option " + shown + " takes no value"};
        apply(o, *row, nullptr, shown);
        return;
    }
    if (eq != nullptr) {
        apply(o, *row, eq + 1, shown);
        return;
    }
    if (i + 1 >= argc) throw usage_error{"option " + shown + " needs a value"};
    apply(o, *row, argv[++i], shown);
}

// "-6d", "-ds ADDR", "-s1.2.3.4": flags in a group, the first option that takes a
// value takes the rest of the group, or else the next argument.
void parse_short_group(options &o, const char *arg, int &i, int argc, char **argv) {
    for (const char *p = arg + 1; *p != '\0'; ++p) {
        std::string shown = std::string("-") + *p;
        const option_row *row = find_short(*p);
        if (row == nullptr) throw usage_error{"unknown option '" + shown + "'"};
        if (row->value_name == nullptr) {
            apply(o, *row, nullptr, shown);
            continue;
        }
        if (p[1] != '\0') {
            apply(o, *row, p + 1, shown);
            return;
        }
        if (i + 1 >= argc) throw usage_error{"option " + shown + " needs a value"};
        apply(o, *row, argv[++i], shown);
        return;
    }
}

} // namespace

bool add_server(options &o, in_addr server) {
    if (o.server_count == MAX_SERVERS) return false;
    o.servers[o.server_count++] = server;
    return true;
}

options parse_arguments(int argc, char **argv) {
    options o;
    bool only_names = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (only_names || arg[0] != '-')
            o.names.push_back(arg);
        else if (arg[1] == '\0')
            throw usage_error{"'-' is no name; -f - reads names from standard input"};
        else if (std::strcmp(arg, "--") == 0)
            only_names = true;
        else if (arg[1] == '-')
            parse_long(o, arg, i, argc, argv);
        else
            parse_short_group(o, arg, i, argc, argv);
    }
    if (o.help || o.version) return o;
    if (o.names.empty() && o.names_file == nullptr) throw usage_error{"no name given"};
    if (o.both && o.inet6) throw usage_error{"-b looks up IPv4 and IPv6 itself: give -6 or -b"};
    if (o.aliases != nullptr) check_readable(o.aliases);
    return o;
}

std::string usage_text() {
    std::string text = "Usage: dnsstub [options] NAME...\n"
                       "       dnsstub [options] -f FILE [NAME...]\n"
                       "Looks each NAME up with gethostbyname_nt and prints the host entry.\n\n";
    for (const option_row &row : OPTION_TABLE) {
        std::string left = row.short_name ? std::string("  -") + row.short_name + ", " : "      ";
        left += std::string("--") + row.long_name;
        if (row.value_name) left += std::string(" ") + row.value_name;
        left.resize(25, ' ');
        text += left + row.help + "\n";
    }
    if (const char *conf = system_resolv_conf())
        text += std::string("\nWithout -s, the nameserver lines of ") + conf +
                " are asked\n(in order), or those of the file named by DNSSTUB_RESOLV_CONF.\n";
    else
        text += "\nWithout -s, no name server is asked unless DNSSTUB_RESOLV_CONF names a file\n"
                "of nameserver lines (resolv.conf): give the servers with -s.\n";
    text += "RES_OPTIONS and HOSTALIASES reach the library.\n"
            "\n"
            "Exit status (the highest of all names):\n"
            "  0  every name found\n"
            "  1  the name does not exist, or has no address of the type\n"
            "  2  usage error\n"
            "  3  temporary failure: no server answered in time, or every one refused\n"
            "  4  other failure: an unusable reply, a name that cannot be asked, ...\n"
            "  5  no name server reached, and the hosts file did not have the name\n"
            "  6  the output could not be written (whatever the names gave)\n"
            "With -b a name counts as found when either family was.\n";
    return text;
}
