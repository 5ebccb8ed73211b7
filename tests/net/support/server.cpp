/*
 * Runs a separate DNS server program for a test and reads back the queries it recorded. The
 * constructor writes the scenario into a private temporary directory, spawns the program and
 * blocks until a ready file appears there. From then on the two processes share only that
 * directory: the child appends lines to a record file, and queries() and wait_for_queries() parse
 * it afresh on every call. stop() ends the child, while the files stay readable until the
 * destructor removes them. configure_resolver() is the other half of a test's setup, pointing the
 * library at the addresses the servers listen on.
 */
#include "support/server.h"

#include "dnsstub.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace testing_net {

namespace {

// The timeout message in the constructor spells this out as "5 s", so the two must change
// together.
constexpr int READY_WAIT_MS = 5000;
constexpr int STOP_WAIT_MS = 2000;
constexpr int POLL_STEP_MS = 1;
constexpr int SPOOF_OFFSET = 100;
constexpr int MAX_LAST_OCTET = 254;

using clock_type = std::chrono::steady_clock;

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(POLL_STEP_MS)); }

// Waits for the child within ms; true once it has been reaped.
bool reap_within(int pid, int ms) {
    auto until = clock_type::now() + std::chrono::milliseconds(ms);
    do {
        int status = 0;
        int r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        pause_briefly();
    } while (clock_type::now() < until);
    return false;
}

std::string spoof_for(const std::string &address) {
    std::uint8_t a[4];
    if (!parse_ipv4(address, a)) return "";
    int last = a[3] + SPOOF_OFFSET <= MAX_LAST_OCTET ? a[3] + SPOOF_OFFSET : a[3] - SPOOF_OFFSET;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(last);
}

// "key=value" fields of one record line, in their fixed order.
bool parse_record_line(const std::string &line, received_query &q) {
    std::istringstream in(line);
    std::string field;
    if (!(in >> q.transport) || (q.transport != "udp" && q.transport != "tcp")) return false;
    while (in >> field) {
        auto eq = field.find('=');
        if (eq == std::string::npos) return false;
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "name")
            q.name = value;
        else if (key == "from")
            q.from = value;
        else {
            char *end = nullptr;
            long long v = std::strtoll(value.c_str(), &end, 10);
            // This check comes before the key is looked at, so an unknown key is ignored if its
            // value is a number but rejects the line otherwise.
            if (*end != '\0') return false;
            if (key == "k")
                q.index = static_cast<int>(v);
            else if (key == "id")
                q.id = static_cast<std::uint16_t>(v);
            else if (key == "type")
                q.type = static_cast<std::uint16_t>(v);
            else if (key == "class")
                q.qclass = static_cast<std::uint16_t>(v);
            else if (key == "ms")
                q.ms = v;
            else if (key == "epoch_ms")
                q.epoch_ms = v;
            else if (key == "size")
                q.size = static_cast<int>(v);
        }
    }
    return true;
}

} // namespace

// A non-empty environment variable wins over the path built in at compile time. An empty result
// means no server is configured, and the constructor then fails the test.
std::string server_binary() {
    if (const char *env = std::getenv("DNSSTUB_TEST_SERVER"); env != nullptr && *env != '\0')
        return env;
#ifdef DNSSTUB_TEST_SERVER
    return DNSSTUB_TEST_SERVER;
#else
    return "";
#endif
}

bool parse_ipv4(const std::string &text, std::uint8_t out[4]) {
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (i >= text.size() || text[i++] != '.')) return false;
        unsigned v = 0;
        std::size_t digits = 0;
        // Up to four digits are taken, one more than is legal, so that "1234" is seen as too long;
        // the cap also keeps v from overflowing.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(text[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255 || (digits > 1 && text[i - digits] == '0'))
            return false;
        out[part] = static_cast<std::uint8_t>(v);
    }
    return i == text.size();
}

scripted_server::scripted_server(const std::string &address, const std::string &scenario,
                                 int deadline_seconds, std::uint16_t port)
    : address_(address), spoof_address_(spoof_for(address)), port_(port) {
    const std::string binary = server_binary();
    char dir_template[] = "/tmp/dnsstub-server-XXXXXX";
    // The directory is created last, once the other checks have passed, so these failures leave
    // nothing on disk. dir_ is still empty then, which tells the destructor there is nothing to
    // remove.
    if (binary.empty())
        error_ = "no server binary (set DNSSTUB_TEST_SERVER)";
    else if (spoof_address_.empty())
        error_ = "not a dotted IPv4 address: " + address;
    else if (::mkdtemp(dir_template) == nullptr)
        error_ = "mkdtemp failed";
    if (!error_.empty()) {
        ADD_FAILURE() << "scripted server: " << error_;
        return;
    }
    dir_ = dir_template;
    record_path_ = dir_ + "/queries.log";
    const std::string scenario_path = dir_ + "/scenario.txt";
    const std::string ready_path = dir_ + "/ready";
    const std::string log_path = dir_ + "/server.log";
    write_file(scenario_path, scenario);
    write_file(record_path_, "");

    const std::string port_text = std::to_string(port);
    const std::string deadline_text = std::to_string(deadline_seconds);
    std::vector<std::string> args = {binary,        "--address",       address,       "--port",
                                     port_text,     "--scenario",      scenario_path, "--record",
                                     record_path_,  "--ready",         ready_path,    "--deadline",
                                     deadline_text, "--spoof-address", spoof_address_};
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // call returns.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: descriptor 1 is opened on the log first, then 2 is made a copy of it, so
    // both streams land in the log that the error messages below quote.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        error_ = "cannot start " + binary + ": " + std::strerror(rc);
        ADD_FAILURE() << "scripted server: " << error_;
        return;
    }
    pid_ = pid;

    auto until = clock_type::now() + std::chrono::milliseconds(READY_WAIT_MS);
    while (!exists(ready_path)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped here, so its number may be reused; clearing pid_ keeps
            // stop() from signalling an unrelated process.
            pid_ = -1;
            error_ = "server exited before it was ready: " + read_file(log_path);
            break;
        }
        if (clock_type::now() >= until) {
            error_ = "server not ready within 5 s: " + read_file(log_path);
            stop();
            break;
        }
        pause_briefly();
    }
    ok_ = error_.empty();
    if (!ok_) ADD_FAILURE() << "scripted server on " << address << ": " << error_;
}

scripted_server::~scripted_server() {
    stop();
    if (dir_.empty()) return;
    for (const char *leaf : {"/scenario.txt", "/queries.log", "/ready", "/server.log"})
        ::unlink((dir_ + leaf).c_str());
    ::rmdir(dir_.c_str());
}

// Asks with SIGTERM first and resorts to SIGKILL after two seconds. The last waitpid can block
// because SIGKILL cannot be ignored. With pid_ reset to -1, a repeated call, such as the
// destructor's after an explicit stop(), does nothing.
void scripted_server::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!reap_within(pid_, STOP_WAIT_MS)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::vector<received_query> scripted_server::queries() const {
    std::vector<received_query> out;
    if (record_path_.empty()) return out;
    std::istringstream lines(read_file(record_path_));
    std::string line;
    // A line is complete only with its newline; the server writes each in one piece.
    while (std::getline(lines, line)) {
        // getline sets eof when it hits the end of the file before a newline, so a line still
        // being written is left for a later call. A finished last line does not set it.
        if (lines.eof()) break;
        received_query q;
        if (parse_record_line(line, q)) out.push_back(q);
    }
    return out;
}

// Succeeds once at least count queries are on record, counted from the server's start and not from
// this call. The record is read before the clock, so a timeout of 0 is a single check.
bool scripted_server::wait_for_queries(std::size_t count, int timeout_ms) const {
    auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (queries().size() < count) {
        if (clock_type::now() >= until) return false;
        pause_briefly();
    }
    return true;
}

// Adds the servers in the order given and stops at the first one that fails; nothing done up to
// that point is undone here.
bool configure_resolver(const std::vector<std::string> &addresses, int retransmit_seconds,
                        int retry_count) {
    if (res_init() != 0) return false;
    res_config(retransmit_seconds, retry_count);
    for (const auto &text : addresses) {
        std::uint8_t bytes[4];
        if (!parse_ipv4(text, bytes)) return false;
        in_addr address{};
        // The octets are already in network byte order, as in_addr holds them, so they are copied
        // without swapping.
        std::memcpy(&address, bytes, sizeof bytes);
        if (res_addnameserver(&address) != 0) return false;
    }
    return true;
}

} // namespace testing_net
