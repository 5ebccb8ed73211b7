// dnsstub: looks host names up with the dnsstub library and prints the host entries.
// It uses only the library's six exports (and the error slot), as a host would; what it
// says beyond them it reads from the library's own trace, which it keeps apart.
#include "address_text.h"
#include "options.h"
#include "report.h"
#include "resolv_conf.h"
#include "tool_platform.h"
#include "trace_reader.h"

#include "dnsstub.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A word of RES_OPTIONS counts when it begins with the keyword, as the library reads it.
bool has_option_word(const char *words, const char *keyword) {
    std::size_t n = std::strlen(keyword);
    for (const char *p = words; *p != '\0';) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (std::strncmp(p, keyword, n) == 0) return true;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
    }
    return false;
}

// Adds the option words to what RES_OPTIONS already holds.
void set_resolver_environment(const options &o, bool trace) {
    std::string words;
    if (const char *current = std::getenv("RES_OPTIONS")) words = current;
    auto add = [&words](const char *word) {
        if (!words.empty()) words += ' ';
        words += word;
    };
    if (o.inet6) add("inet6");
    if (trace) add("debug");
    if (o.inet6 || trace) set_environment("RES_OPTIONS", words);
    if (o.aliases != nullptr) set_environment("HOSTALIASES", o.aliases);
}

// What the library wrote during a call, as it would have reached the streams: the
// "res_send: " lines on standard error, the rest on standard output; with --json all of
// it on standard error. Without `trace`, only the event-log reporter's own failure lines,
// which the library prints whether or not it traces.
void pass_on(const std::string &text, bool trace, bool json) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        end = end == std::string::npos ? text.size() : end + 1;
        auto begins = [&](const char *prefix) {
            return text.compare(from, std::strlen(prefix), prefix) == 0;
        };
        bool report_failure = begins(".\\log: ");
        bool error_line = begins("res_send: ");
        std::FILE *to = json || error_line ? stderr : stdout;
        if (trace || report_failure) {
            std::fwrite(text.data() + from, 1, end - from, to);
            std::fflush(to);
        }
        from = end;
    }
}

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

// The entry and the error code are taken at once: the next lookup overwrites the entry,
// and putting the standard streams back may change the error slot.
lookup_result look_up(const char *name, trace_capture &capture) {
    lookup_result r;
    r.query = name;
    capture.start();
    auto started = std::chrono::steady_clock::now();
    const dnsstub_hostent *e = gethostbyname_nt(name);
    auto ended = std::chrono::steady_clock::now();
    r.code = e != nullptr ? 0 : WSAGetLastError();
    r.authoritative = IsAuthoritativeAnswer();
    if (e != nullptr) {
        r.name = e->h_name != nullptr ? e->h_name : "";
        for (char **a = e->h_aliases; a != nullptr && *a != nullptr; ++a)
            r.aliases.push_back(*a);
        r.family = e->h_addrtype;
        r.length = e->h_length;
        for (char **p = e->h_addr_list; p != nullptr && *p != nullptr; ++p)
            r.addresses.push_back(address_text(*p, e->h_length));
    }
    r.elapsed_ms = std::chrono::duration<double, std::milli>(ended - started).count();
    return r;
}

// Said when no server is known, naming where the tool looked; only beside a failure or
// under -d, since the hosts file may answer without one.
void tell_no_servers(const resolv_conf &conf) {
    if (conf.path.empty()) {
        std::fprintf(stderr, "dnsstub: no name server given: on Windows the tool reads no "
                             "system settings, give one with -s\n");
    } else if (!conf.readable) {
        std::fprintf(stderr, "dnsstub: %s cannot be read (%s); give a name server with -s\n",
                     conf.path.c_str(), conf.error.c_str());
    } else {
        std::fprintf(stderr, "dnsstub: no name server in %s; give one with -s\n",
                     conf.path.c_str());
    }
}

void tell_configuration(const options &o, const resolv_conf &conf) {
    for (const std::string &note : conf.notes)
        std::fprintf(stderr, "dnsstub: %s\n", note.c_str());
    if (conf.path.empty() || o.server_count == 0) return;
    std::string servers;
    for (int i = 0; i < o.server_count; ++i)
        servers +=
            (i ? ", " : "") + ipv4_text(reinterpret_cast<const unsigned char *>(&o.servers[i]));
    std::fprintf(stderr, "dnsstub: servers from %s: %s\n", conf.path.c_str(), servers.c_str());
}

int run(options &o) {
    resolv_conf conf;
    if (o.server_count == 0) conf = read_resolv_conf(o);
    trace_capture capture;
    const char *words = std::getenv("RES_OPTIONS");
    bool show = o.debug || (words != nullptr && has_option_word(words, "debug"));
    if (!capture.ready()) {
        std::fprintf(stderr,
                     "dnsstub: the library's trace cannot be kept apart (%s): failures "
                     "are told without their causes%s\n",
                     capture.error().c_str(), o.debug && o.json ? ", and -d is off" : "");
        if (o.json) o.debug = false;
    }
    set_resolver_environment(o, capture.ready() || o.debug);
    if (o.debug) tell_configuration(o, conf);
    bool told_no_servers = o.server_count != 0;
    if (o.debug && !told_no_servers) {
        tell_no_servers(conf);
        told_no_servers = true;
    }

    res_config(o.timeout, o.retries); // before res_init, which fills the zeros in
    capture.start();
    int started = res_init();
    std::string init_trace = capture.stop();
    pass_on(init_trace, show, o.json);
    if (started != 0) {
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
        lookup_result r = look_up(name, capture);
        std::string trace = capture.stop();
        r.traced = capture.ready();
        r.trace = read_trace(trace, unreachable_text());
        pass_on(trace, show, o.json);
        std::FILE *timing_to = o.json ? stderr : stdout;
        if (o.json) {
            std::printf("%s\n", json_text(r).c_str());
        } else if (r.code == 0) {
            std::printf("%s%s", first ? "" : "\n", entry_text(r).c_str());
            first = false;
        }
        std::fflush(stdout);
        if (r.code != 0) {
            if (!told_no_servers) {
                tell_no_servers(conf);
                told_no_servers = true;
            }
            std::fprintf(stderr, "dnsstub: %s: %s\n", name, failure_text(r).c_str());
            timing_to = stderr;
        }
        if (o.verbose) std::fprintf(timing_to, "%s\n", timing_text(r).c_str());
        std::fflush(timing_to);
        exit_status s = status_of(r.code);
        if (s > status) status = s;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    order_standard_streams();
    options o;
    try {
        o = parse_arguments(argc, argv);
    } catch (const usage_error &e) {
        std::fprintf(stderr, "dnsstub: %s; try 'dnsstub --help'\n", e.text.c_str());
        return EXIT_USAGE;
    }
    if (o.help) {
        std::fputs(usage_text().c_str(), stdout);
        return EXIT_FOUND;
    }
    if (o.version) {
        std::printf("dnsstub %s\n", DNSSTUB_VERSION);
        return EXIT_FOUND;
    }
    return run(o);
}
