// Single calls of dnsstub's builders and parsers, each beside the c-ares call that does
// the same job where c-ares has one. Names are JOB/dnsstub and JOB/c-ares, so a report
// can pair them into ratios.
#include "bench_messages.h"

#include "addr/addr.h"
#include "debug/debug.h"
#include "dnsstub.h"
#include "hosts/hosts.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/name_readers.h"
#include "wire/wire.h"

#include <ares.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace dnsstub;

namespace {

// Times single calls that build queries, expand or encode names, parse replies, convert address
// text and dump a message, on inputs that stay fixed through a run. Set-up sits before the state
// loop and is not timed; the loop body is, including the release of anything c-ares allocates.
// Google Benchmark may enter a function several times while it settles the iteration count, so
// set-up has to be repeatable. Results and output buffers pass through DoNotOptimize, or the
// compiler could drop work whose result nobody reads. The BENCHMARK lines at the end bind the
// functions to report names.
constexpr const char *QUERY_NAME = "www.bench.test";
constexpr int CLASS_IN = 1;
constexpr int TYPE_A = 1;
constexpr int OPCODE_QUERY = 0;
constexpr const char *V4_TEXT = "192.0.2.1";
// Exercises zero-run handling: five groups before the "::" and one after leave two zero groups to
// fill in, making eight.
constexpr const char *V6_TEXT = "2001:db8:abcd:12:ff00::1";
constexpr const char *ATON_TEXT = "10.1.2.3";

// ---- Building a query ---------------------------------------------------------------------

void mkquery_dnsstub(benchmark::State &state) {
    res_init();
    // Taken once, as a lookup does: the copy under the lock is not the builder's cost.
    lookup_context &cx = test_lookup_context();
    std::uint8_t buffer[QUERY_BUFFER_SIZE];
    for (auto _ : state) {
        int n = res_mkquery(cx.config.options, cx.random, OPCODE_QUERY, QUERY_NAME, CLASS_IN,
                            TYPE_A, buffer, sizeof buffer);
        benchmark::DoNotOptimize(n);
        // The query lands in the buffer, not in the return value, so the buffer has to count as
        // read too.
        benchmark::DoNotOptimize(buffer);
    }
}

void mkquery_cares(benchmark::State &state) {
    // The id changes per query and wraps from 65535 to 0, which is well defined for an unsigned
    // type.
    unsigned short id = 0;
    for (auto _ : state) {
        unsigned char *buf = nullptr;
        int len = 0;
        // The 1 asks for recursion and the final 0 leaves out the EDNS record. c-ares allocates
        // the query, so the timing covers that allocation and the free below, while the dnsstub
        // side writes into a stack buffer.
        int status = ares_create_query(QUERY_NAME, CLASS_IN, TYPE_A, ++id, 1, &buf, &len, 0);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(buf);
        ares_free_string(buf);
    }
}

// ---- Names ----------------------------------------------------------------------------------

void expand_dnsstub(benchmark::State &state) {
    bench_message m = cname_reply();
    // The offset call rebuilds the reply in the same static image with the same bytes, so m stays
    // valid. The name starts at 65: 12 bytes of header, 22 of question, 19 for the first record,
    // then 12 for the second record's owner and fixed fields.
    const std::uint8_t *src = m.bytes + cname_reply_compressed_name_offset();
    char text[NAME_TEXT_SIZE];
    for (auto _ : state) {
        int n = name_expand(m.bytes, m.bytes + m.length, src, text, sizeof text);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(text);
    }
}

void expand_cares(benchmark::State &state) {
    bench_message m = cname_reply();
    const unsigned char *src = m.bytes + cname_reply_compressed_name_offset();
    for (auto _ : state) {
        // c-ares returns a newly allocated string, so it must be freed within the iteration;
        // otherwise memory would grow with the iteration count.
        char *text = nullptr;
        long len = 0;
        int status = ares_expand_name(src, m.bytes, m.length, &text, &len);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(text);
        ares_free_string(text);
    }
}

// The question name of a query, written where res_mkquery writes it.
void compress_dnsstub(benchmark::State &state) {
    std::uint8_t msg[QUERY_BUFFER_SIZE] = {};
    for (auto _ : state) {
        // The 12 skips the DNS header, and the size shrinks by the same amount so that the limit
        // still ends at the end of msg. In wire form the name takes 16 bytes: 4 for www, 6 for
        // bench, 5 for test and the closing zero.
        int n = name_compress(QUERY_NAME, msg + 12, sizeof msg - 12);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(msg);
    }
}

// ---- Answer parsing -----------------------------------------------------------------------

void parse_dnsstub(benchmark::State &state, bench_message m) {
    lookup_context &cx = test_lookup_context();
    // Family and length describe the 4-byte addresses of an A answer. They are set once, ahead of
    // the first getanswer, and stay out of the timing.
    test_thread_record().hosts.entry.h_addrtype = ADDR_FAMILY_V4;
    test_thread_record().hosts.entry.h_length = ADDR_V4_SIZE;
    // A trial parse before timing, so that a failing parser is reported instead of measured. No
    // return is needed: after SkipWithError the loop below runs zero times.
    if (getanswer(cx, test_thread_record().hosts, m.bytes, m.length, TYPE_A) == nullptr)
        state.SkipWithError("getanswer failed");
    for (auto _ : state) {
        dnsstub_hostent *h = getanswer(cx, test_thread_record().hosts, m.bytes, m.length, TYPE_A);
        benchmark::DoNotOptimize(h);
    }
}

void parse_cares(benchmark::State &state, bench_message m) {
    for (auto _ : state) {
        hostent *h = nullptr;
        // The two null arguments decline the TTL array. The host entry is allocated by c-ares,
        // hence the free in the loop; h is reset per iteration, so a failed parse leaves nothing
        // to free.
        int status = ares_parse_a_reply(m.bytes, m.length, &h, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(h);
        if (h != nullptr) ares_free_hostent(h);
    }
}

void parse_a_dnsstub(benchmark::State &state) {
    // The argument is the record count. The reply is built before the loop starts, and its bytes
    // live in a static image of their own for that count, so passing the struct by value is
    // enough.
    parse_dnsstub(state, a_reply(static_cast<int>(state.range(0))));
}
void parse_a_cares(benchmark::State &state) {
    parse_cares(state, a_reply(static_cast<int>(state.range(0))));
}
void parse_cname_dnsstub(benchmark::State &state) { parse_dnsstub(state, cname_reply()); }
void parse_cname_cares(benchmark::State &state) { parse_cares(state, cname_reply()); }

// ---- Address text -------------------------------------------------------------------------

void pton_dnsstub(benchmark::State &state, int family, const char *text) {
    // Sized for IPv6 so that one function serves both families; an IPv4 parse needs just the first
    // four bytes.
    std::uint8_t out[ADDR_V6_SIZE];
    for (auto _ : state) {
        int ok = addr_pton(family, text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
}

void pton_cares(benchmark::State &state, int family, const char *text) {
    std::uint8_t out[ADDR_V6_SIZE];
    for (auto _ : state) {
        int ok = ares_inet_pton(family, text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
}

// Each wrapper passes the family constant of the library it calls: dnsstub's own here, the
// platform's AF_ value for c-ares.
void pton4_dnsstub(benchmark::State &state) { pton_dnsstub(state, ADDR_FAMILY_V4, V4_TEXT); }
void pton4_cares(benchmark::State &state) { pton_cares(state, AF_INET, V4_TEXT); }
void pton6_dnsstub(benchmark::State &state) { pton_dnsstub(state, ADDR_FAMILY_V6, V6_TEXT); }
void pton6_cares(benchmark::State &state) { pton_cares(state, AF_INET6, V6_TEXT); }

void aton_dnsstub(benchmark::State &state) {
    std::uint8_t out[ADDR_V4_SIZE];
    for (auto _ : state) {
        int ok = addr_aton(ATON_TEXT, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
}

// The export itself: the C library has an inet_aton too, so the bench first makes sure
// the symbol it calls lives in this program (linked from dnsstub_static), not in libc.
void aton_export(benchmark::State &state) {
    Dl_info info{};
    // Volatile makes the compiler really load the address, so dladdr is asked about the symbol as
    // it was linked and not about something folded away.
    int (*volatile address)(const char *, in_addr *) = &inet_aton;
    if (dladdr(reinterpret_cast<void *>(address), &info) == 0 || info.dli_fname == nullptr ||
        std::strstr(info.dli_fname, "libc.so") != nullptr) {
        state.SkipWithError("inet_aton is not dnsstub's");
        return;
    }
    in_addr out{};
    for (auto _ : state) {
        int ok = inet_aton(ATON_TEXT, &out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
}

// ---- Trace dump -----------------------------------------------------------------------------

void print_dnsstub(benchmark::State &state) {
    // Opened once outside the loop. The dump is still formatted and pushed through stdio, but no
    // disk or terminal speed enters the figure.
    std::FILE *null_stream = std::fopen("/dev/null", "w");
    if (null_stream == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    bench_message m = a_reply(1);
    for (auto _ : state)
        print_message(m.bytes, m.length, null_stream);
    std::fclose(null_stream);
}

} // namespace

BENCHMARK(mkquery_dnsstub)->Name("mkquery/dnsstub");
BENCHMARK(mkquery_cares)->Name("mkquery/c-ares");
BENCHMARK(expand_dnsstub)->Name("expand_name/dnsstub");
BENCHMARK(expand_cares)->Name("expand_name/c-ares");
// Has no c-ares partner, like the aton, aton_export and print_message entries below.
BENCHMARK(compress_dnsstub)->Name("compress_name/dnsstub");
// The count is appended to the name, as in parse_a/dnsstub/5. Both parse_a lines need the same
// counts to pair up, and 34 is the largest a_reply builds: 32 bytes plus 34 records of 16 give
// 576.
BENCHMARK(parse_a_dnsstub)->Name("parse_a/dnsstub")->Arg(1)->Arg(5)->Arg(34);
BENCHMARK(parse_a_cares)->Name("parse_a/c-ares")->Arg(1)->Arg(5)->Arg(34);
BENCHMARK(parse_cname_dnsstub)->Name("parse_cname/dnsstub");
BENCHMARK(parse_cname_cares)->Name("parse_cname/c-ares");
BENCHMARK(pton4_dnsstub)->Name("pton_v4/dnsstub");
BENCHMARK(pton4_cares)->Name("pton_v4/c-ares");
BENCHMARK(pton6_dnsstub)->Name("pton_v6/dnsstub");
BENCHMARK(pton6_cares)->Name("pton_v6/c-ares");
BENCHMARK(aton_dnsstub)->Name("aton/dnsstub");
BENCHMARK(aton_export)->Name("aton_export/dnsstub");
BENCHMARK(print_dnsstub)->Name("print_message/dnsstub");

BENCHMARK_MAIN();
