/*
 * Turns argv into an options value, or throws usage_error with one line of text. OPTION_TABLE
 * drives it: short_options and long_options derive what getopt_long needs from the rows, row_of
 * leads a returned code back to its row, and usage_text prints the same rows. parse_arguments
 * loops over getopt_long, lets apply check and store the value of a recognised option, and
 * collects other arguments as names. Rules that span several options are tested after the loop,
 * when their order no longer matters.
 */
#include "options.h"

#include "tool_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

// The limits parse_count gets for -t and -r. The help rows and the messages in apply spell the
// same numbers out as text, so a new limit has to be changed there too.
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

// The index of a row is part of its long form's code: json, at index 8, comes back as 256 + 8 =
// 264. The codes are computed, so rows may move; the help prints them in this order.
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

// A whole number from 1 to max, in plain decimal digits: no sign, no blank, no suffix.
bool parse_count(const char *text, int max, int &out) {
    if (*text == '\0') return false;
    long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps value from overflowing however long the text is: with max
        // 3600, "99999" is refused at its fourth digit, 9999.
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
        // For "1.2.3" the fourth round finds the terminator where a dot should be and returns at
        // once, so p, by then one past it, is not read again.
        if (i > 0 && *p++ != '.') return false;
        int value = 0, digits = 0;
        // Stopping after four digits bounds value at 9999 and still lets the next test tell four
        // digits from three: "0001" is refused for its length, while "010" is decimal 10.
        for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits)
            value = value * 10 + (*p - '0');
        if (digits == 0 || digits > 3 || value > 255) return false;
        bytes[i] = static_cast<unsigned char>(value);
    }
    if (*p != '\0') return false;
    // The bytes lie in the order written, which is network byte order, as in_addr wants it; no
    // swap is needed on any host.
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

// value is getopt_long's optarg: null for a flag, so a case may read it only if its row has a
// value_name. Text values are kept as pointers into argv, which must outlive the options. A
// repeated option overwrites the earlier value, except -s, which adds a server.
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

constexpr int OPTION_COUNT = sizeof OPTION_TABLE / sizeof OPTION_TABLE[0];
// getopt_long gives a long form this number plus its row, a short form its letter.
constexpr int LONG_FORM = 256;

const option_row *row_of(int code) {
    if (code >= LONG_FORM && code < LONG_FORM + OPTION_COUNT)
        return &OPTION_TABLE[code - LONG_FORM];
    // A code of 0 must find nothing: parse_arguments passes optopt, which is 0 for an unknown long
    // name, and without the first test it would match the json row.
    for (const option_row &row : OPTION_TABLE)
        if (row.short_name != 0 && row.short_name == code) return &row;
    return nullptr;
}

// "-" first: names come back in their place among the options; ":" next: a missing
// value is told apart from an unknown option.
std::string short_options() {
    // The present table gives "-:s:t:r:6bdva:f:j:h"; a colon after a letter marks a value as
    // required.
    std::string text = "-:";
    for (const option_row &row : OPTION_TABLE) {
        if (row.short_name == 0) continue;
        text += row.short_name;
        if (row.value_name != nullptr) text += ':';
    }
    return text;
}

// getopt_long reads rows until one that is all zeros, which is why the array has one more than the
// table and starts out cleared. The null flag pointer in a row makes getopt_long return the row's
// number instead of storing it.
struct long_options {
    ::option rows[OPTION_COUNT + 1] = {};
    long_options() {
        for (int i = 0; i < OPTION_COUNT; ++i)
            rows[i] = {OPTION_TABLE[i].long_name,
                       OPTION_TABLE[i].value_name ? required_argument : no_argument, nullptr,
                       LONG_FORM + i};
    }
};

// The "--name" of a long option as written, without its "=value".
std::string written_name(const char *arg) {
    const char *eq = std::strchr(arg, '=');
    return eq ? std::string(arg, eq) : std::string(arg);
}

// getopt_long takes an unambiguous prefix for a long name; this command never has.
bool written_whole(const option_row &row, const char *arg) {
    // For "--time=5" getopt_long finds the timeout row, but "--time" differs from "--timeout" and
    // the option counts as unknown.
    return written_name(arg) == std::string("--") + row.long_name;
}

usage_error unknown_long(const char *arg) {
    // mingw-w64 reads a '-' inside a group of short options ("-6-") as a long name.
    if (std::strncmp(arg, "--", 2) != 0) return usage_error{"unknown option '--'"};
    return usage_error{"unknown option '" + written_name(arg) + "'"};
}

} // namespace

bool add_server(options &o, in_addr server) {
    if (o.server_count == MAX_SERVERS) return false;
    o.servers[o.server_count++] = server;
    return true;
}

options parse_arguments(int argc, char **argv) {
    options o;
    const std::string short_text = short_options();
    const long_options long_rows;
    opterr = 0;
    optind = 0; // start afresh, also on a second call
    for (;;) {
        const int code = getopt_long(argc, argv, short_text.c_str(), long_rows.rows, nullptr);
        if (code == -1) break;
        // The leading '-' in the short options makes getopt_long return 1 for an argument that is
        // no option, with optarg pointing at it.
        if (code == 1) {
            if (std::strcmp(optarg, "-") == 0)
                throw usage_error{"'-' is no name; -f - reads names from standard input"};
            o.names.push_back(optarg);
            continue;
        }
        if (code == '?' || code == ':') {
            // optopt holds the letter of a failed short option, the row's number from LONG_FORM up
            // for a known long one, and 0 for an unknown long one.
            if (optopt != 0 && optopt < LONG_FORM) {
                if (row_of(optopt) == nullptr)
                    throw usage_error{std::string("unknown option '-") + static_cast<char>(optopt) +
                                      "'"};
                throw usage_error{std::string("option -") + static_cast<char>(optopt) +
                                  " needs a value"};
            }
            // A long form: the C libraries differ in which of the two they return for a
            // flag given a value, so the row and the text tell.
            const option_row *row = row_of(optopt);
            const char *arg = argv[optind - 1];
            if (row == nullptr || !written_whole(*row, arg)) throw unknown_long(arg);
            const std::string shown = std::string("--") + row->long_name;
            if (row->value_name == nullptr)
                throw usage_error{"option " + shown + " takes no value"};
            throw usage_error{"option " + shown + " needs a value"};
        }
        const option_row *row = row_of(code);
        if (row == nullptr)
            throw usage_error{std::string("unknown option '-") + static_cast<char>(code) + "'"};
        std::string shown = std::string("-") + row->short_name;
        // The comparison is of pointers, not text: for "--timeout 5" optarg is the very argument
        // argv[optind - 1], so the option is argv[optind - 2]; for "--timeout=5" optarg points
        // inside argv[optind - 1], which is then the option itself.
        if (code >= LONG_FORM) {
            // A value given as the next argument: the option is the one before it.
            const char *arg = optarg != nullptr && optarg == argv[optind - 1] ? argv[optind - 2]
                                                                              : argv[optind - 1];
            if (!written_whole(*row, arg)) throw unknown_long(arg);
            shown = std::string("--") + row->long_name;
        }
        apply(o, *row, optarg, shown);
    }
    // After "--", every argument is a name, "-" too.
    for (int i = optind; i < argc; ++i)
        o.names.push_back(argv[i]);
    // Help and version need no name and skip the tests below, but the loop has run to the end, so
    // a bad option elsewhere on the line still throws.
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
        // resize also cuts: a left column over 25 characters would lose its end. The widest now,
        // that of --timeout SECONDS, has 23.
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
