/*
 * Turns the text of a debug trace into searches and their attempts, one line at a time.
 * `read_trace` splits the text and feeds a `reader`, whose `line` recognizes the markers and hands
 * the rest to `query_line`, `send_error_line` or `dump_line`. Lines carry little context of their
 * own, so their meaning depends on what came before: the newest search, its newest attempt, and
 * the kind and section of the dump being read. Lines must therefore arrive in trace order.
 */
#include "trace_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool starts(const std::string &line, const char *prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// Where the reader is inside a message dump.
enum class dump { none, accepted, rejected, other };
enum class section { header, questions, answers, other };

// Facts are written to the last search and the last attempt in `out`; `stream`, `in_dump` and
// `in_section` only steer how later lines are read.
struct reader {
    const char *unreachable;
    lookup_trace out;
    bool stream = false; // the exchange has moved to TCP
    dump in_dump = dump::none;
    section in_section = section::header;

    // TCP use and dump state belong to one search, so both are reset here. The returned reference
    // holds only until the next search is appended.
    search_trace &new_search() {
        out.searches.emplace_back();
        stream = false;
        in_dump = dump::none;
        return out.searches.back();
    }
    search_trace *search() { return out.searches.empty() ? nullptr : &out.searches.back(); }
    attempt *last_attempt() {
        search_trace *s = search();
        return s == nullptr || s->attempts.empty() ? nullptr : &s->attempts.back();
    }
    // A later ending replaces an earlier one together with its detail; without an attempt the line
    // is dropped.
    void end_attempt(attempt_end end, const std::string &detail = "") {
        if (attempt *a = last_attempt()) {
            a->end = end;
            a->detail = detail;
        }
    }

    void line(const std::string &text);
    void query_line(const std::string &text);
    void send_error_line(const std::string &text);
    void dump_line(const std::string &text);
};

// A name as a record line writes it: one final dot more than the name has.
std::string without_final_dot(std::string name) {
    std::size_t n = name.size();
    std::size_t backslashes = 0;
    // Counts the backslashes before the final dot, since an odd number means the dot is escaped
    // and part of the name. "a.b." becomes "a.b", `a\.` has one backslash and stays, `a\\.` has
    // two and loses its dot. The length test keeps the index from going below zero.
    while (n >= 2 + backslashes && name[n - 2 - backslashes] == '\\')
        ++backslashes;
    if (n > 0 && name[n - 1] == '.' && backslashes % 2 == 0) name.pop_back();
    return name;
}

// ";; res_query(NAME, CLASS, TYPE)": the name may hold anything, the numbers end it.
void read_query_call(search_trace &s, const std::string &text) {
    std::size_t open = std::strlen(";; res_query(");
    // Searching from the right lets the name hold commas: in ";; res_query(a, b, 1, 28)" the last
    // ", " precedes 28 and the one before it precedes 1, leaving "a, b" as the name and 28 as the
    // type.
    std::size_t type_at = text.rfind(", ");
    std::size_t class_at = type_at == std::string::npos || type_at == 0
                               ? std::string::npos
                               : text.rfind(", ", type_at - 1);
    if (class_at == std::string::npos || class_at < open) return;
    s.name = text.substr(open, class_at - open);
    std::sscanf(text.c_str() + type_at + 2, "%d", &s.type);
}

void reader::query_line(const std::string &text) {
    search_trace *s = search();
    if (starts(text, ";; res_querydomain(")) {
        // The search opened here has `queried` unset, so the next res_query line joins it and
        // overwrites the name instead of opening another.
        search_trace &fresh = new_search();
        std::size_t open = std::strlen(";; res_querydomain(");
        std::size_t nil = text.rfind(", <Nil>, ");
        if (nil != std::string::npos && nil >= open) fresh.name = text.substr(open, nil - open);
    } else if (starts(text, ";; res_query: mkquery failed")) {
        if (s) s->mkquery_failed = true;
    } else if (starts(text, ";; res_query: send error")) {
        if (s) s->send_error = true;
    } else if (starts(text, ";; res_query(")) {
        // A dotless name replaced through the alias file skips res_querydomain.
        if (s == nullptr || s->queried) s = &new_search();
        s->queried = true;
        read_query_call(*s, text);
    } else if (starts(text, ";; rcode = ")) {
        if (s) std::sscanf(text.c_str(), ";; rcode = %d, ancount=%d", &s->rcode, &s->ancount);
    }
}

// "res_send: STEP: TEXT" or "res_send: STEP ([ADDRESS].PORT): TEXT".
void reader::send_error_line(const std::string &text) {
    std::size_t from = std::strlen("res_send: ");
    std::size_t at_server = text.find(" ([", from);
    std::size_t colon = text.find(": ", from);
    // `npos` is the largest value, so the minimum is whichever mark was found first. For
    // "res_send: sendto ([ADDRESS].PORT): TEXT" the step is "sendto" and the detail starts after
    // "): "; without a server it starts after the first ": ".
    std::size_t step_end = std::min(at_server, colon);
    if (step_end == std::string::npos) return;
    std::string step = text.substr(from, step_end - from);
    std::size_t detail_at = text.find("): ", step_end);
    std::string detail = at_server == step_end && detail_at != std::string::npos
                             ? text.substr(detail_at + 3)
                         : colon != std::string::npos ? text.substr(colon + 2)
                                                      : "";
    // A socket failure is kept on the search, not charged to an attempt.
    if (step == "socket(dg)" || step == "socket(vc)" ||
        step == "cannot open nonoverlapped socket") {
        if (search_trace *s = search()) s->exchange_error = step + ": " + detail;
    } else if (step == "recvfrom" && unreachable != nullptr && detail == unreachable) {
        end_attempt(attempt_end::unreachable);
    } else {
        // Exact step names only; a step missing from this table leaves the attempt as it was.
        static constexpr struct {
            const char *step;
            const char *said;
        } STEPS[] = {{"connect/vc", "connect failed"}, {"sendto", "send failed"},
                     {"write failed", "write failed"}, {"read failed", "read failed"},
                     {"read(vc)", "read failed"},      {"select", "wait failed"},
                     {"recvfrom", "receive failed"}};
        for (const auto &row : STEPS)
            if (step == row.step)
                end_attempt(attempt_end::failed, std::string(row.said) + ": " + detail);
    }
}

void reader::dump_line(const std::string &text) {
    if (starts(text, ";; ->>HEADER<<- ")) {
        in_section = section::header;
        std::size_t status = text.find("status: ");
        attempt *a = last_attempt();
        // Only a rejected reply's header supplies a detail: "status: SERVFAIL, id: 5" yields
        // "SERVFAIL", the text after the eight characters of "status: " up to the comma.
        if (in_dump == dump::rejected && a != nullptr && status != std::string::npos) {
            std::size_t end = text.find(',', status);
            a->detail = text.substr(status + 8, end == std::string::npos ? end : end - status - 8);
        }
        return;
    }
    if (starts(text, ";; QUESTIONS:")) {
        in_section = section::questions;
    } else if (starts(text, ";; ANSWERS:")) {
        in_section = section::answers;
    } else if (starts(text, ";; AUTHORITY RECORDS:") || starts(text, ";; ADDITIONAL RECORDS:")) {
        in_section = section::other;
    } else if (in_dump == dump::accepted && in_section == section::questions &&
               starts(text, ";;\t")) {
        std::size_t end = text.rfind(", type = ");
        // `search()` cannot be null here, because `in_dump` becomes accepted only when a search
        // exists.
        if (end != std::string::npos) search()->reply_names.push_back(text.substr(3, end - 3));
    } else if (in_dump == dump::accepted && in_section == section::answers && !starts(text, ";;")) {
        // OWNER \t TTL \t CLASS \t TYPE \t DATA
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t tab; (tab = text.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(text.substr(from, tab - from));
        fields.push_back(text.substr(from));
        // A line that starts with a tab has an empty owner and is no record of its own. "a.b.",
        // "60", "IN", "CNAME", "c.d." gives the names "a.b" and "c.d".
        if (fields.size() < 4 || fields[0].empty()) return;
        search()->reply_names.push_back(without_final_dot(fields[0]));
        if (fields[3] == "CNAME" && fields.size() >= 5)
            search()->reply_names.push_back(without_final_dot(fields[4]));
    }
}

void reader::line(const std::string &text) {
    search_trace *s = search();
    // Tested before the null check because these lines create the first search. `query_line` may
    // grow the vector and leave `s` dangling, so `s` must not be used after that call.
    if (starts(text, ";; res_query") || starts(text, ";; rcode = ")) {
        in_dump = dump::none;
        query_line(text);
    } else if (s == nullptr) {
        return; // res_init's own lines
    } else if (starts(text, ";; res_send()")) {
        in_dump = dump::other; // the query's dump follows
    } else if (starts(text, ";; Querying server (# ")) {
        attempt a;
        std::size_t at = text.find("address = ");
        if (at != std::string::npos) a.address = text.substr(at + 10);
        a.tcp = stream;
        s->attempts.push_back(a);
        in_dump = dump::none;
    } else if (starts(text, ";; timeout")) {
        end_attempt(attempt_end::timed_out);
    } else if (starts(text, ";; got answer:")) {
        end_attempt(attempt_end::answered);
        s->accepted = true;
        // Names are collected afresh, so they describe the latest accepted reply only.
        s->reply_names.clear();
        in_dump = dump::accepted;
        in_section = section::header;
    } else if (starts(text, "server rejected query:")) {
        end_attempt(attempt_end::rejected);
        in_dump = dump::rejected;
    } else if (starts(text, ";; truncated answer")) {
        end_attempt(attempt_end::truncated);
        // Servers queried after this line are recorded as TCP until a new search begins.
        stream = true;
    } else if (starts(text, ";; response truncated")) {
        s->cut = true;
    } else if (starts(text, ";; undersized: ")) {
        end_attempt(attempt_end::failed, "undersized reply (" + text.substr(15) + " bytes)");
    } else if (starts(text, ";; old answer") || starts(text, ";; wrong query name:")) {
        in_dump = dump::other; // a datagram read past; its dump follows
    } else if (starts(text, "res_send: ")) {
        send_error_line(text);
    } else if (starts(text, "res_search failed (")) {
        in_dump = dump::none;
    } else if (in_dump != dump::none) {
        dump_line(text);
    }
}

} // namespace

std::string rcode_name(int rcode) {
    static constexpr const char *NAMES[] = {"NOERROR",  "FORMERR", "SERVFAIL",
                                            "NXDOMAIN", "NOTIMP",  "REFUSED"};
    if (rcode == 15) return "NOCHANGE";
    // The range test guards the table; other codes are given as digits, such as "9", or "-1" when
    // no rcode was read.
    if (rcode >= 0 && rcode < 6) return NAMES[rcode];
    return std::to_string(rcode);
}

lookup_trace read_trace(const std::string &text, const char *unreachable) {
    reader r{unreachable, {}};
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        // A last line without a line end is still read; `from` then passes the size and ends the
        // loop. Empty text gives no searches.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.line(line);
        from = end + 1;
    }
    return r.out;
}
