// dnsstub: looks host names up with the dnsstub library and prints the host entries.
// Beside the exports it reads the library's report of each lookup, which says what the
// lookup did and why it failed; the trace of -d is the library's own, written as it goes.
#include "address_text.h"
#include "lookup.h"
#include "names_file.h"
#include "options.h"
#include "report.h"
#include "resolv_conf.h"
#include "tool_platform.h"

#include "dnsstub.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A list at least this long shows its progress on a terminal.
constexpr std::size_t PROGRESS_MIN_NAMES = 100;

// Where the JSON lines go: standard output, or what it was before the library's trace
// was sent to standard error.
std::FILE *json_stream = stdout;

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

// Prints the results in input order, each as soon as it and those before it are ready.
class printer {
  public:
    // `untold`: the missing servers, said before the first failure line when not yet said.
    printer(const options &o, std::size_t total, const resolv_conf *untold)
        : o_(o), total_(total), progress_(total >= PROGRESS_MIN_NAMES && stderr_is_terminal()),
          untold_(untold) {}

    exit_status status() const { return status_; }

    void print(const lookup_result &r) {
        const failure f = failure_of(r);
        std::FILE *timing_to = o_.json ? stderr : stdout;
        clear_progress();
        if (o_.json) {
            std::fprintf(json_stream, "%s\n", json_text(r, f).c_str());
        } else if (r.code == 0) {
            std::printf("%s%s", first_ ? "" : "\n", entry_text(r).c_str());
            first_ = false;
        }
        if (r.code != 0) {
            // What came before reaches a shared file first.
            flush();
            if (untold_ != nullptr) {
                tell_no_servers(*untold_);
                untold_ = nullptr;
            }
            std::fprintf(stderr, "%s\n", failure_line(r, f).c_str());
            timing_to = stderr;
        }
        if (o_.verbose) std::fprintf(timing_to, "%s\n", timing_text(r).c_str());
        if (f.status > status_) status_ = f.status;
        ++done_;
        show_progress();
    }

    // Standard output is buffered: what is printed goes out before the printer waits.
    void flush() {
        std::fflush(stdout);
        if (json_stream != stdout) std::fflush(json_stream);
    }

    void finish() {
        clear_progress();
        flush();
    }

  private:
    void show_progress() {
        if (!progress_ || done_ == total_) return;
        std::fprintf(stderr, "\rdnsstub: %zu of %zu names looked up", done_, total_);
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
    std::size_t total_;
    bool progress_;
    const resolv_conf *untold_;
    bool shown_ = false;
    bool first_ = true;
    std::size_t done_ = 0;
    exit_status status_ = EXIT_FOUND;
};

// Looks the names up on `jobs` threads; the calling thread prints.
exit_status look_up_all(const options &o, const std::vector<std::string> &names,
                        const resolv_conf *untold) {
    printer out(o, names.size(), untold);
    if (o.jobs == 1 || names.size() < 2) {
        for (const std::string &name : names) {
            out.print(look_up(name.c_str()));
            out.flush();
        }
        out.finish();
        return out.status();
    }
    std::vector<std::optional<lookup_result>> results(names.size());
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
            lookup_result r = look_up(names[i].c_str());
            std::lock_guard<std::mutex> held(lock);
            results[i] = std::move(r);
            ready.notify_one();
        }
    };
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(o.jobs), names.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i)
        workers.emplace_back(work);
    for (std::size_t i = 0; i < names.size(); ++i) {
        lookup_result r;
        {
            std::unique_lock<std::mutex> held(lock);
            if (!results[i].has_value()) {
                held.unlock();
                out.flush();
                held.lock();
            }
            ready.wait(held, [&] { return results[i].has_value(); });
            r = std::move(*results[i]);
            results[i].reset();
        }
        out.print(r);
    }
    for (std::thread &t : workers)
        t.join();
    out.finish();
    return out.status();
}

int run(options &o) {
    std::vector<std::string> names(o.names.begin(), o.names.end());
    if (o.names_file != nullptr) {
        std::string error;
        if (!read_names_file(o.names_file, names, error)) {
            std::fprintf(stderr, "dnsstub: cannot read the names of '%s': %s\n", o.names_file,
                         error.c_str());
            return EXIT_USAGE;
        }
    }
    resolv_conf conf;
    if (o.server_count == 0) conf = read_resolv_conf(o);
    set_resolver_environment(o);
    if (o.debug) tell_configuration(o, conf);
    bool told_no_servers = o.server_count != 0;
    if (o.debug && !told_no_servers) {
        tell_no_servers(conf);
        told_no_servers = true;
    }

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
    return look_up_all(o, names, told_no_servers ? nullptr : &conf);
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
    if (o.help) {
        std::fputs(usage_text().c_str(), stdout);
        return EXIT_FOUND;
    }
    if (o.version) {
        std::printf("dnsstub %s\n", DNSSTUB_VERSION);
        return EXIT_FOUND;
    }
    if (library_traces(o)) {
        order_standard_streams();
        // The trace is text for people: JSON readers get standard output to themselves.
        if (o.json) {
            json_stream = standard_output_apart();
            if (json_stream == nullptr) {
                std::fprintf(stderr, "dnsstub: the trace cannot be kept apart from the JSON\n");
                return EXIT_OTHER;
            }
        }
    }
    int status = run(o);
    if (json_stream != stdout && std::fclose(json_stream) != 0) return EXIT_OTHER;
    return status;
}
