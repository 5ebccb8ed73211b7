#include "resolv_conf.h"

#include "tool_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next blank-separated word of the line, from `p` on.
std::string next_word(const char *&p) {
    while (*p != '\0' && is_blank(*p))
        ++p;
    const char *start = p;
    while (*p != '\0' && !is_blank(*p))
        ++p;
    return std::string(start, p);
}

void read_line(resolv_conf &conf, options &o, const char *line, int number) {
    const char *p = line;
    const std::string keyword = next_word(p);
    std::string where = conf.path + ":" + std::to_string(number) + ": ";
    if (keyword == "search" || keyword == "domain") {
        conf.ignored.push_back(where + keyword +
                               " line ignored: the library has no search list, each name is "
                               "asked as given");
        return;
    }
    if (keyword != "nameserver") return;
    std::string address = next_word(p);
    in_addr server{};
    if (address.find(':') != std::string::npos) {
        conf.notes.push_back(where + "IPv6 server " + address +
                             " passed over: the library asks IPv4 servers only");
    } else if (inet_aton(address.c_str(), &server) != 1) {
        conf.notes.push_back(where + "'" + address + "' is no IPv4 address; passed over");
    } else if (!add_server(o, server)) {
        conf.notes.push_back(where + "server " + address + " passed over: six are asked at most");
    }
}

} // namespace

resolv_conf read_resolv_conf(options &o) {
    resolv_conf conf;
    // Privileged, the command reads the system's file, never one its user names.
    const char *chosen = running_elevated() ? nullptr : std::getenv("DNSSTUB_RESOLV_CONF");
    if (chosen == nullptr) chosen = system_resolv_conf();
    if (chosen == nullptr) return conf;
    conf.path = chosen;
    std::FILE *f = open_regular_file(chosen, conf.error);
    if (f == nullptr) return conf;
    conf.readable = true;
    char line[1024];
    int number = 0;
    bool continued = false; // the rest of a line longer than the buffer
    while (std::fgets(line, sizeof line, f) != nullptr) {
        bool whole = std::strchr(line, '\n') != nullptr;
        if (!continued) read_line(conf, o, line, ++number);
        continued = !whole;
    }
    if (std::ferror(f)) {
        conf.readable = false;
        conf.error = std::strerror(errno);
    }
    std::fclose(f);
    return conf;
}
