// dnsstub: looks host names up with the dnsstub library and prints the host entries.
// Beside the exports it reads the library's report of each lookup, which says what the
// lookup did and why it failed; the trace of -d is the library's own, written as it goes.
#include "address_text.h"
#include "batch.h"
#include "families.h"
#include "lookup.h"
#include "names_file.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "resolv_conf.h"
#include "tool_platform.h"

#include "dnsstub.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list at least this long shows its progress on a terminal.
constexpr std::size_t PROGRESS_MIN_NAMES = 100;

// Adds the option words to what RES_OPTIONS already holds.
void set_resolver_environment(const options &o) {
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

// Whether RES_OPTIONS turns inet6 on: a word counts when it begins with it.
bool inet6_in_environment() {
    const char *words = std::getenv("RES_OPTIONS");
    for (const char *p = words; p != nullptr && *p != '\0'; ++p)
        if ((p == words || p[-1] == ' ' || p[-1] == '\t') && std::strncmp(p, "inet6", 5) == 0)
            return true;
    return false;
}

// For the IPv6 half of -b: inet6 joins RES_OPTIONS for the next res_init.
void add_inet6_option() {
    std::string words;
    if (const char *current = std::getenv("RES_OPTIONS")) words = std::string(current) + " ";
    set_environment("RES_OPTIONS", words + "inet6");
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

void tell_ignored_lines(const resolv_conf &conf) {
    for (const std::string &note : conf.ignored)
        std::fprintf(stderr, "dnsstub: %s\n", note.c_str());
}

void tell_configuration(const options &o, const resolv_conf &conf) {
    tell_ignored_lines(conf);
    for (const std::string &note : conf.notes)
        std::fprintf(stderr, "dnsstub: %s\n", note.c_str());
    if (conf.path.empty() || o.server_count == 0) return;
    std::string servers;
    for (int i = 0; i < o.server_count; ++i)
        servers +=
            (i ? ", " : "") + ipv4_text(reinterpret_cast<const unsigned char *>(&o.servers[i]));
    std::fprintf(stderr, "dnsstub: servers from %s: %s\n", conf.path.c_str(), servers.c_str());
}

// Prints the results in input order; each print says the name's exit status. Once
// standard output has failed nothing more is printed.
class printer {
  public:
    // `untold`: the missing servers, said before the first failure line when not yet said.
    printer(const options &o, const resolv_conf *untold)
        : o_(o), progress_(stderr_is_terminal()), untold_(untold) {}

    exit_status print(const lookup_result &r) {
        const failure f = failure_of(r);
        clear_progress();
        if (o_.json) {
            put_output(json_text(r, f) + "\n");
        } else if (r.code == 0) {
            put_output((first_ ? "" : "\n") + entry_text(r));
            first_ = false;
        }
        if (r.code != 0) tell_failure(failure_line(r, f));
        if (o_.verbose) {
            // Beside the entry it follows; beside the failure line or away from the JSON.
            const std::string timing = timing_text(r) + "\n";
            if (!o_.json && r.code == 0)
                put_output(timing);
            else
                std::fputs(timing.c_str(), stderr);
        }
        ++done_;
        show_progress();
        return f.status;
    }

    // A line of the names file that holds no name a lookup could take.
    exit_status print_nul_line(const char *path, long line) {
        clear_progress();
        // No lookup: the missing servers have nothing to do with it.
        flush_output();
        std::fprintf(stderr, "dnsstub: %s:%ld: the line holds a NUL byte; not looked up\n",
                     escaped(path).c_str(), line);
        return EXIT_OTHER;
    }

    // Standard output is buffered: what is printed goes out before the printer waits.
    bool flush() { return flush_output(); }

    // The final flush; EXIT_OUTPUT, told on standard error, when the output was lost.
    exit_status finish() {
        clear_progress();
        return finish_output() ? EXIT_FOUND : EXIT_OUTPUT;
    }

  private:
    void tell_failure(const std::string &line) {
        // What came before reaches a shared file first.
        flush_output();
        if (untold_ != nullptr) {
            tell_no_servers(*untold_);
            untold_ = nullptr;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void show_progress() {
        if (!progress_ || done_ < PROGRESS_MIN_NAMES) return;
        std::fprintf(stderr, "\rdnsstub: %zu names looked up", done_);
        std::fflush(stderr);
        shown_ = true;
    }
    void clear_progress() {
        if (!shown_) return;
        // Blanks rather than a terminal control sequence: the Windows console has none.
        std::fprintf(stderr, "\r%60s\r", "");
        shown_ = false;
    }

    const options &o_;
    bool progress_;
    const resolv_conf *untold_;
    bool shown_ = false;
    bool first_ = true;
    std::size_t done_ = 0;
};

// The names of the command line, then those of -f.
class name_reader {
  public:
    name_reader(const options &o, names_file &file) : o_(o), file_(file) {}
    bool next(name_item &item) {
        if (arg_ < o_.names.size()) {
            item = name_item{o_.names[arg_++], 0, false};
            return true;
        }
        return o_.names_file != nullptr && file_.next(item);
    }

  private:
    const options &o_;
    names_file &file_;
    std::size_t arg_ = 0;
};

// At most this many threads: as many as names when all come from the command line.
int thread_count(const options &o) {
    if (o.names_file != nullptr) return o.jobs;
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(o.jobs), o.names.size()));
}

lookup_result look_up_item(const name_item &item) {
    if (item.has_nul) return lookup_result{};
    return look_up(item.name.c_str());
}

// Looks every name up once, as the library is set; under -b the IPv4 half, each name
// kept with its status for the IPv6 half.
exit_status first_pass(const options &o, names_file &file, printer &out,
                       std::vector<std::pair<std::string, exit_status>> &kept) {
    name_reader reader(o, file);
    exit_status worst = EXIT_FOUND;
    batch_calls calls;
    calls.next = [&reader](name_item &item) { return reader.next(item); };
    calls.look = look_up_item;
    calls.idle = [&out] { return out.flush(); };
    calls.take = [&](const name_item &item, lookup_result &r) {
        exit_status status;
        if (item.has_nul) {
            status = out.print_nul_line(file.path(), item.line);
        } else {
            if (o.both) r.asked_family = FAMILY_IPV4;
            status = out.print(r);
            if (o.both) {
                kept.emplace_back(item.name, status);
                status = EXIT_FOUND;
            }
        }
        worst = std::max(worst, status);
        return !output_failed();
    };
    look_up_in_order(thread_count(o), calls);
    return worst;
}

// The IPv6 half of -b, over the names the first pass kept.
exit_status second_pass(const options &o, printer &out,
                        const std::vector<std::pair<std::string, exit_status>> &kept) {
    std::size_t next = 0, taken = 0;
    exit_status worst = EXIT_FOUND;
    batch_calls calls;
    calls.next = [&](name_item &item) {
        if (next == kept.size()) return false;
        item = name_item{kept[next++].first, 0, false};
        return true;
    };
    calls.look = [](const name_item &item) { return ipv6_half(look_up(item.name.c_str())); };
    calls.idle = [&out] { return out.flush(); };
    calls.take = [&](const name_item &, lookup_result &r) {
        worst = std::max(worst, both_families_status(kept[taken++].second, out.print(r)));
        return !output_failed();
    };
    look_up_in_order(thread_count(o), calls);
    return worst;
}

// res_init empties the server table: the servers go in after it.
bool configure_library(const options &o) {
    res_config(o.timeout, o.retries); // before res_init, which fills the zeros in
    if (res_init() != 0) {
        std::fprintf(stderr, "dnsstub: the resolver cannot be initialised\n");
        return false;
    }
    for (int i = 0; i < o.server_count; ++i) {
        if (res_addnameserver(&o.servers[i]) != 0) {
            std::fprintf(stderr, "dnsstub: server %d not added\n", i + 1);
            return false;
        }
    }
    return true;
}

int run(options &o) {
    if (o.both && inet6_in_environment()) {
        // Once on, inet6 stays on: the IPv4 half would come back IPv4-mapped.
        std::fprintf(stderr, "dnsstub: -b needs inet6 off for its IPv4 half, and RES_OPTIONS "
                             "turns it on; try 'dnsstub --help'\n");
        return EXIT_USAGE;
    }
    names_file file;
    if (o.names_file != nullptr && !file.open(o.names_file)) {
        std::fprintf(stderr, "dnsstub: cannot read the names of '%s': %s\n",
                     escaped(o.names_file).c_str(), file.error().c_str());
        return EXIT_USAGE;
    }
    resolv_conf conf;
    if (o.server_count == 0) conf = read_resolv_conf(o);
    set_resolver_environment(o);
    if (o.debug)
        tell_configuration(o, conf);
    else if (o.verbose)
        tell_ignored_lines(conf);
    bool told_no_servers = o.server_count != 0;
    if (o.debug && !told_no_servers) {
        tell_no_servers(conf);
        told_no_servers = true;
    }
    if (!configure_library(o)) return EXIT_OTHER;

    printer out(o, told_no_servers ? nullptr : &conf);
    std::vector<std::pair<std::string, exit_status>> kept;
    exit_status status = first_pass(o, file, out, kept);
    if (!file.error().empty()) {
        out.flush();
        std::fprintf(stderr, "dnsstub: cannot read the names of '%s': %s\n",
                     escaped(o.names_file).c_str(), file.error().c_str());
        status = std::max(status, EXIT_USAGE);
    }
    if (o.both && !output_failed()) {
        add_inet6_option();
        if (!configure_library(o)) return EXIT_OTHER;
        status = std::max(status, second_pass(o, out, kept));
    }
    const exit_status written = out.finish();
    return written != EXIT_FOUND ? written : status;
}

// The library writes its trace to standard output itself: while it does, each line of
// ours goes out as it is written, so the two keep their order.
bool library_traces(const options &o) {
    const char *words = std::getenv("RES_OPTIONS");
    return o.debug || (words != nullptr && std::strstr(words, "debug") != nullptr);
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
    if (o.help || o.version) {
        put_output(o.help ? usage_text() : std::string("dnsstub ") + DNSSTUB_VERSION + "\n");
        return finish_output() ? EXIT_FOUND : EXIT_OUTPUT;
    }
    if (library_traces(o)) {
        order_standard_streams();
        // The trace is text for people: JSON readers get standard output to themselves.
        if (o.json) {
            std::FILE *json_stream = standard_output_apart();
            if (json_stream == nullptr) {
                std::fprintf(stderr, "dnsstub: the trace cannot be kept apart from the JSON\n");
                return EXIT_OTHER;
            }
            set_output_stream(json_stream);
        }
    }
    return run(o);
}
