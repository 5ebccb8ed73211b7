// The network-test fixture: starts the scripted DNS server (tests/dnsserver) as a
// separate process on a loopback address of the test's private namespace, reads back
// the queries it received, and configures the library to ask it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_net {

// One query as the server recorded it (one line of its record file).
struct received_query {
    std::string transport;  // "udp" or "tcp"
    int index = 0;          // the k-th query of its transport, from 1 (rules use it)
    std::uint16_t id = 0;   // the query's ID
    std::string name;       // first question name, its case as sent, no final dot
                            // ("." for the root, "?" when the query did not decode)
    std::uint16_t type = 0; // first question's type
    std::uint16_t qclass = 0;
    std::int64_t ms = 0;       // arrival, milliseconds since the server started
    std::int64_t epoch_ms = 0; // arrival, milliseconds since 1970
    std::string from;          // sender, "127.0.0.1:40000"
    int size = 0;              // bytes of the query message
};

// The server binary: the environment variable DNSSTUB_TEST_SERVER if set, else the
// path the build passed in the macro of the same name; "" when neither is known.
std::string server_binary();

// A running scripted server. The constructor writes the scenario to a temporary file,
// starts the server on `address` (e.g. "127.0.0.2") and `port`, and waits at most 5 s
// until it has bound UDP and TCP; ok() tells whether that worked (a failure is also
// reported with ADD_FAILURE, with the reason in error()). The server exits by itself
// after `deadline_seconds`. The destructor stops it and removes its files.
class scripted_server {
  public:
    scripted_server(const std::string &address, const std::string &scenario,
                    int deadline_seconds = 30, std::uint16_t port = 53);
    ~scripted_server();
    scripted_server(const scripted_server &) = delete;
    scripted_server &operator=(const scripted_server &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    const std::string &address() const { return address_; }
    // The address the spoofing steps send from (the server's last octet + 100, or - 100).
    const std::string &spoof_address() const { return spoof_address_; }
    std::uint16_t port() const { return port_; }

    // Every query recorded so far, in arrival order (readable while the server runs).
    std::vector<received_query> queries() const;
    // Waits (polling, at most timeout_ms) until at least `count` queries are recorded.
    bool wait_for_queries(std::size_t count, int timeout_ms = 2000) const;

    // SIGTERM, then SIGKILL if it has not exited within 2 s; idempotent. The record
    // file stays readable until destruction.
    void stop();

  private:
    std::string address_;
    std::string spoof_address_;
    std::uint16_t port_;
    std::string dir_;
    std::string record_path_;
    int pid_ = -1;
    bool ok_ = false;
    std::string error_;
};

// Dotted IPv4 text ("127.0.0.2") to the four address bytes; false for anything else.
// Written here so the tests never use the library (or the C library) to parse it.
bool parse_ipv4(const std::string &text, std::uint8_t out[4]);

// Whether the test program runs under Wine, which unlike Windows reports no ICMP
// port-unreachable on a UDP socket and reads a TCP reset as the end of the stream. The
// library stays right for Windows; tests of those two behaviours step aside under Wine.
inline bool under_wine() { return std::getenv("DNSSTUB_UNDER_WINE") != nullptr; }

// res_init, res_config(retransmit_seconds, retry_count), then res_addnameserver for
// each address in order. true when every call succeeded. Leaves RES_OPTIONS and the
// rest of the environment alone: reset the library first if the test needs that.
bool configure_resolver(const std::vector<std::string> &addresses, int retransmit_seconds = 1,
                        int retry_count = 1);

} // namespace testing_net
