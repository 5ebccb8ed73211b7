// The command's reading of the library's trace, on traces written out by hand: each
// line of the exchange that the tool tests cannot provoke through a real server, and
// the dumps that must not be taken for the accepted reply.
#include "report.h"
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Winsock's resolver error numbers. A case passes one in as the lookup's code, and each expected
// failure text ends with it in parentheses.
constexpr int HOST_NOT_FOUND = 11001;
constexpr int TRY_AGAIN = 11002;
constexpr int NO_RECOVERY = 11003;

// The receive error text that read_trace is told to take for a port-unreachable. A recvfrom line
// with this text ends its attempt as unreachable; one with another text is a plain failed receive.
const char *const UNREACHABLE = "Connection reset by peer";

// The query engine's lines before the exchange of one A query, with the query's dump.
std::string search_start(const std::string &name) {
    // The query's own dump has the same header form as a reply's, but with Ans: 0 and no qr flag.
    // Its question name must not get into the names collected from the accepted reply.
    return ";; res_querydomain(" + name + ", <Nil>, 1, 1)\n;; res_query(" + name +
           ", 1, 1)\n;; res_mkquery(0, " + name +
           ", 1, 1)\n;; res_send()\n;; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 7\n"
           ";; flags: rd; Ques: 1, Ans: 0, Auth: 0, Addit: 0\n;; QUESTIONS:\n;;\t" +
           name + ", type = A, class = IN\n\n";
}

// The line that opens one attempt. It says "# 1" for every address, so the tests tell attempts
// apart by their order and address. The same address asked again after a truncated answer stands
// for the retry over TCP.
std::string asking(const char *address) {
    return std::string(";; Querying server (# 1) address = ") + address + "\n";
}

// Closes a search in which no reply was accepted. Like LONG_NAME, it is a string built at start-up
// and must stay above FAILURE_CASES, which copies it: within one source file such objects are
// initialised in the order of their definitions.
const std::string SEND_FAILED = ";; res_query: send error\nres_search failed (-1)\n";

// A reply dump with one question and the answer lines given.
std::string reply_dump(const std::string &question, const std::string &answers) {
    // The header says NOERROR and Ans: 1 whatever is passed in. The NXDOMAIN case passes no
    // answers at all, and its expected text follows from the rcode line after the dump, not from
    // this header.
    return ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 7\n"
           ";; flags: qr aa rd; Ques: 1, Ans: 1, Auth: 0, Addit: 0\n;; QUESTIONS:\n;;\t" +
           question + ", type = A, class = IN\n\n;; ANSWERS:\n" + answers + "\n";
}

// 70 letters and the 8 of ".example". Records write it with a final dot, which the expected "78
// characters" does not count.
const std::string LONG_NAME = std::string(70, 'l') + ".example"; // 78 characters

// The code is an input of its own, not something read from the trace. The same kind of trace reads
// differently under another code: a failed send with HOST_NOT_FOUND also says that the hosts file
// has no entry.
struct failure_case {
    const char *note;
    std::string trace;
    int code;
    std::string text;
};

// Two cases put a complete reply dump under "old answer" or "wrong query name". Those dumps must
// leave no names behind, or the 78-character name would be reported in place of the missing
// address. Only the dump under "got answer" counts. In the last case ";; time" has no line end, so
// it must not be read as a time-out, and the text falls back to the bare code.
const failure_case FAILURE_CASES[] = {
    {"a connect that fails, after a truncated reply",
     search_start("a.test") + asking("192.0.2.1") + ";; truncated answer\n" + asking("192.0.2.1") +
         "res_send: connect/vc ([192.0.2.1].53): Connection timed out\n" + SEND_FAILED,
     TRY_AGAIN,
     "no name server reached (192.0.2.1: truncated, asked again over TCP; 192.0.2.1 over TCP: "
     "connect failed: Connection timed out) (11002)"},
    {"a send that fails, then the hosts file without the name",
     search_start("a.test") + asking("192.0.2.1") +
         "res_send: sendto ([192.0.2.1].53): Network is unreachable\n" + SEND_FAILED,
     HOST_NOT_FOUND,
     "no name server reached (192.0.2.1: send failed: Network is unreachable), and the hosts "
     "file has no entry for it (11001)"},
    {"no socket for the exchange",
     search_start("a.test") + "res_send: socket(dg): Too many open files\n" + SEND_FAILED,
     TRY_AGAIN, "no name server reached (no socket: socket(dg): Too many open files) (11002)"},
    {"a wait that fails",
     search_start("a.test") + asking("192.0.2.1") + "res_send: select: Invalid argument\n" +
         SEND_FAILED,
     TRY_AGAIN, "no name server reached (192.0.2.1: wait failed: Invalid argument) (11002)"},
    {"a receive error other than the port-unreachable",
     search_start("a.test") + asking("192.0.2.1") + "res_send: recvfrom: Message too long\n" +
         SEND_FAILED,
     TRY_AGAIN, "no name server reached (192.0.2.1: receive failed: Message too long) (11002)"},
    {"a stale reply read past, then the time-out",
     search_start("a.test") + asking("192.0.2.1") + ";; old answer:\n" +
         reply_dump("a.test", "a.test.\t60\tIN\tA\t192.0.2.9\n") + ";; timeout\n" + SEND_FAILED,
     TRY_AGAIN, "no server answered in time (192.0.2.1: timed out) (11002)"},
    {"a long name in a reply read past is not the accepted reply's",
     search_start("a.test") + asking("192.0.2.1") + ";; wrong query name:\n" +
         reply_dump(LONG_NAME, LONG_NAME + ".\t60\tIN\tA\t192.0.2.9\n") + ";; got answer:\n" +
         reply_dump("a.test", "b.test.\t60\tIN\tA\t192.0.2.9\n"),
     NO_RECOVERY, "no recovery: the reply from 192.0.2.1 held no usable address record (11003)"},
    {"a CNAME target of 63 characters or more",
     search_start("a.test") + asking("192.0.2.1") + ";; got answer:\n" +
         reply_dump("a.test", "a.test.\t60\tIN\tCNAME\t" + LONG_NAME + ".\n"),
     NO_RECOVERY,
     "no recovery: the reply holds a name of 78 characters; names of 63 characters or more "
     "cannot become a host entry (11003)"},
    {"a name the alias file replaced: res_query without res_querydomain",
     ";; res_query(target.test, 1, 1)\n;; res_mkquery(0, target.test, 1, 1)\n;; res_send()\n" +
         asking("192.0.2.1") + ";; got answer:\n" + reply_dump("target.test", "") +
         ";; rcode = 3, ancount=0\nres_search failed (-1)\n",
     HOST_NOT_FOUND, "host not found: the name does not exist (NXDOMAIN from 192.0.2.1) (11001)"},
    {"a code the trace says nothing about", search_start("a.test"), HOST_NOT_FOUND,
     "host not found (11001)"},
    {"a trace cut inside a line", search_start("a.test") + asking("192.0.2.1") + ";; time",
     TRY_AGAIN, "try again (11002)"},
};

TEST(TraceReader, FailureTexts) {
    for (const failure_case &c : FAILURE_CASES) {
        SCOPED_TRACE(c.note);
        lookup_result r;
        r.code = c.code;
        // Without this flag failure_text would give only the bare text for the code, as the last
        // test here shows.
        r.traced = true;
        r.trace = read_trace(c.trace, UNREACHABLE);
        EXPECT_EQ(failure_text(r), c.text);
    }
}

// Three attempts on two servers, each ending in another way, so that an outcome credited to the
// wrong attempt shows up.
TEST(TraceReader, AttemptsInOrderWithTheirTransport) {
    lookup_trace t =
        read_trace(search_start("a.test") + asking("192.0.2.1") +
                       "res_send: recvfrom: Connection reset by peer\n" + asking("192.0.2.2") +
                       ";; truncated answer\n" + asking("192.0.2.2") + ";; got answer:\n" +
                       reply_dump("a.test", "a.test.\t60\tIN\tA\t192.0.2.9\n"),
                   UNREACHABLE);
    // The size checks are ASSERTs because the lines after them index into the vectors.
    ASSERT_EQ(t.searches.size(), 1u);
    const search_trace &s = t.searches[0];
    EXPECT_EQ(s.name, "a.test");
    EXPECT_EQ(s.type, 1);
    EXPECT_TRUE(s.accepted);
    ASSERT_EQ(s.attempts.size(), 3u);
    EXPECT_EQ(s.attempts[0].end, attempt_end::unreachable);
    // The truncated answer belongs to the UDP attempt that received it. Only the attempt after it,
    // to the same address, is marked as TCP.
    EXPECT_FALSE(s.attempts[1].tcp);
    EXPECT_EQ(s.attempts[1].end, attempt_end::truncated);
    EXPECT_TRUE(s.attempts[2].tcp);
    EXPECT_EQ(s.attempts[2].end, attempt_end::answered);
    // The name is there twice, once from the reply's question and once as the owner of its A
    // record. A third copy would mean that the query's dump had been read too.
    EXPECT_EQ(s.reply_names, (std::vector<std::string>{"a.test", "a.test"}));
}

TEST(TraceReader, PortUnreachableOnlyWhereItsTextIsKnown) {
    std::string trace = search_start("a.test") + asking("192.0.2.1") +
                        "res_send: recvfrom: Unknown error\n" + SEND_FAILED;
    // With a null text no receive error can be recognised as a port-unreachable, so the attempt
    // ends as failed and keeps the system's words in its detail.
    lookup_trace t = read_trace(trace, nullptr);
    ASSERT_EQ(t.searches.at(0).attempts.size(), 1u);
    EXPECT_EQ(t.searches[0].attempts[0].end, attempt_end::failed);
    EXPECT_EQ(t.searches[0].attempts[0].detail, "receive failed: Unknown error");
}

TEST(TraceReader, RecordNamesLoseOnlyTheirOwnFinalDot) {
    // Once the C++ escapes are undone, the owner is a\. and the CNAME target is b\\. with a dot at
    // the end of each. In the first the backslash escapes the dot, which is part of the name and
    // stays. In the second the two backslashes are one escaped backslash, so the dot is the final
    // one and goes. The root name "." becomes empty.
    std::string trace =
        search_start("a.test") + asking("192.0.2.1") + ";; got answer:\n" +
        reply_dump("a.test", "a\\.\t60\tIN\tCNAME\tb\\\\.\n.\t60\tIN\tA\t1.2.3.4\n");
    lookup_trace t = read_trace(trace, UNREACHABLE);
    EXPECT_EQ(t.searches.at(0).reply_names,
              (std::vector<std::string>{"a.test", "a\\.", "b\\\\", ""}));
}

TEST(Report, WithoutTheTraceNothingIsClaimed) {
    lookup_result r;
    r.code = TRY_AGAIN;
    // The trace below is filled in and does hold a time-out, so the report has to go by this flag
    // and not by whether the trace is empty.
    r.traced = false;
    r.trace = read_trace(
        search_start("a.test") + asking("192.0.2.1") + ";; timeout\n" + SEND_FAILED, UNREACHABLE);
    EXPECT_EQ(failure_text(r), "try again (11002)");
    // The servers are null, meaning unknown, rather than an empty list, which would claim that
    // none was asked.
    EXPECT_NE(json_text(r).find("\"servers\":null,"), std::string::npos) << json_text(r);
    EXPECT_NE(timing_text(r).find("servers asked unknown"), std::string::npos);
}

} // namespace
