/*
 * Turns a finished lookup into text: the entry or failure line for people, a line of timing, and a
 * JSON object. For a failed lookup failure_of comes first: it picks the row of CAUSE_TABLE for the
 * report's cause, and render fills that row's marks with facts of the result. The failure it
 * returns is then passed to failure_line or json_text, so both tell the same cause. The small
 * helpers pick single facts out of the report; nothing here changes the result or keeps state
 * between calls.
 */
#include "report.h"

#include "address_text.h"
#include "text_escape.h"

#include "dnsstub_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// How each cause is told: its line, where `%` marks take facts of the report, and the
// exit status. %A the attempts, %F " from SERVER" of the reply taken, %R its RCODE's name,
// %T the types the name has no record of, %L the longest name looked up, %N the name's
// length, %C where a cut reply ended, %W the cause's word, %E the code's text.
struct cause_row {
    int cause;
    const char *text;
    exit_status status;
};

// Found by cause, so the order of rows is free. The rows that share "no server gave a usable
// reply" are told apart by what %A lists for the attempts.
constexpr cause_row CAUSE_TABLE[] = {
    {DNSSTUB_CAUSE_RESOLVER_FAILURE, "the resolver cannot be initialised", EXIT_OTHER},
    {DNSSTUB_CAUSE_BAD_NUMBER, "host not found: the name is no valid numeric address",
     EXIT_NOT_FOUND},
    {DNSSTUB_CAUSE_NAME_TOO_LONG,
     "no recovery: names over %L characters are not looked up, and this one has %N", EXIT_OTHER},
    {DNSSTUB_CAUSE_BAD_NAME,
     "no recovery: the name cannot be put into a query (a label over 63 bytes, over 255 "
     "bytes in all, an empty label or a bad escape)",
     EXIT_OTHER},
    {DNSSTUB_CAUSE_NO_SERVERS,
     "no name server reached (none configured), and the hosts file has no entry for it",
     EXIT_NO_SERVER},
    {DNSSTUB_CAUSE_UNREACHABLE,
     "no name server reached (%A), and the hosts file has no entry for it", EXIT_NO_SERVER},
    {DNSSTUB_CAUSE_HOSTS_UNREADABLE,
     "no name server reached (%A), and the hosts file cannot be read", EXIT_NO_SERVER},
    {DNSSTUB_CAUSE_NO_SOCKET, "no socket could be opened", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_REJECTED, "no server took the query (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_TIMEOUT, "no server answered in time (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_BAD_REPLY, "no server gave a usable reply (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_CONNECTION_FAILED, "no server gave a usable reply (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_CONNECTION_LOST, "no server gave a usable reply (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_NETWORK_ERROR, "no server gave a usable reply (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_NO_REPLY, "no server gave a usable reply (%A)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_NXDOMAIN, "host not found: the name does not exist (NXDOMAIN%F)",
     EXIT_NOT_FOUND},
    {DNSSTUB_CAUSE_NO_DATA, "no data of this type: the name exists but has no %T record",
     EXIT_NOT_FOUND},
    {DNSSTUB_CAUSE_SERVER_FAILURE, "try again: the server failed (SERVFAIL%F)", EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_ERROR_RCODE, "no recovery: the server answered %R%F", EXIT_OTHER},
    {DNSSTUB_CAUSE_LONG_NAME,
     "no recovery: the reply%F holds a name of 63 characters or more, which a host entry "
     "cannot take",
     EXIT_OTHER},
    {DNSSTUB_CAUSE_BAD_QUESTION, "no recovery: the reply%F does not hold the one question asked",
     EXIT_OTHER},
    {DNSSTUB_CAUSE_BAD_RECORD_NAME, "no recovery: the reply%F holds a name that is no host name",
     EXIT_OTHER},
    {DNSSTUB_CAUSE_MALFORMED, "no recovery: the reply%F is malformed: a record runs past its end",
     EXIT_OTHER},
    {DNSSTUB_CAUSE_NO_ADDRESS, "no recovery: the reply%F held no usable address record%C",
     EXIT_OTHER},
    {DNSSTUB_CAUSE_NO_ROOM,
     "no recovery: the reply%F holds addresses that do not fit the host entry", EXIT_OTHER},
    {DNSSTUB_CAUSE_NETWORK_SHUT_DOWN, "the program shut its network down during the lookup (%A)",
     EXIT_TEMPORARY},
    {DNSSTUB_CAUSE_NO_RANDOM_SOURCE,
     "try again: the system's random source gave no bytes for a query", EXIT_TEMPORARY},
};

// A cause this command does not know, from a newer library.
constexpr cause_row UNKNOWN_CAUSE = {-1, "%E (%W)", EXIT_OTHER};

// An unlisted cause is told in the library's own words and exits as EXIT_OTHER. The reference
// stays valid because the table and the fallback have static storage.
const cause_row &cause_info(int cause) {
    for (const cause_row &row : CAUSE_TABLE)
        if (row.cause == cause) return row;
    return UNKNOWN_CAUSE;
}

// How an attempt's end is told to people; the JSON gives the outcome's word.
struct outcome_row {
    int outcome;
    const char *text;
};

// An outcome without a row here is still told, by the library's word that outcome_text starts
// from.
constexpr outcome_row OUTCOME_TABLE[] = {
    {DNSSTUB_OUTCOME_PENDING, "no outcome"},
    {DNSSTUB_OUTCOME_ANSWERED, "answered"},
    {DNSSTUB_OUTCOME_REJECTED, "rejected the query"},
    {DNSSTUB_OUTCOME_TRUNCATED, "truncated, asked again over TCP"},
    {DNSSTUB_OUTCOME_TIMED_OUT, "timed out"},
    {DNSSTUB_OUTCOME_NOTHING_LISTENING, "nothing listening"},
    {DNSSTUB_OUTCOME_UNDERSIZED, "undersized reply"},
    {DNSSTUB_OUTCOME_OVERSIZED, "a datagram over the library's reply buffer"},
    {DNSSTUB_OUTCOME_SEND_FAILED, "the query could not be sent"},
    {DNSSTUB_OUTCOME_RECEIVE_FAILED, "receive failed"},
    {DNSSTUB_OUTCOME_CONNECT_REFUSED, "connection refused"},
    {DNSSTUB_OUTCOME_CONNECT_FAILED, "no connection"},
    {DNSSTUB_OUTCOME_RESET, "the connection was reset"},
    {DNSSTUB_OUTCOME_CLOSED, "the server closed the connection"},
    {DNSSTUB_OUTCOME_CUT, "the connection ended inside the reply"},
    {DNSSTUB_OUTCOME_NETWORK_SHUT_DOWN, "the program shut its network down"},
};

// The codes gethostbyname_nt leaves, by the names the header gives them.
#define NAMED_CODE(code)                                                                           \
    { code, #code }
struct code_name {
    int code;
    const char *name;
};
// The macro's # operator takes its argument before expansion, so the text is the constant's name
// even where the constant is itself a macro.
constexpr code_name CODE_NAMES[] = {
    {0, "NO_ERROR"},          NAMED_CODE(WSAHOST_NOT_FOUND),
    NAMED_CODE(WSATRY_AGAIN), NAMED_CODE(WSANO_RECOVERY),
    NAMED_CODE(WSANO_DATA),
};
#undef NAMED_CODE

// Null for a code outside the five, which json_word turns into a JSON null.
const char *code_name_of(int code) {
    for (const code_name &row : CODE_NAMES)
        if (row.code == code) return row.name;
    return nullptr;
}

// A template because attempts and searches are different types that share these two fields. An
// empty name falls back to the number, for instance "type 999".
template <typename Row>
std::string type_text(const Row &row) {
    if (row.query_type_name[0] != '\0') return row.query_type_name;
    return "type " + std::to_string(row.query_type);
}

std::string rcode_text(int rcode) {
    const char *name = dnsstub_rcode_name(rcode);
    return name != nullptr ? name : "RCODE " + std::to_string(rcode);
}

std::string address_of(const dnsstub_report_attempt &a) { return ipv4_text(a.address); }

// The messages read past during an attempt, or nothing.
std::string read_past_text(const dnsstub_report_attempt &a) {
    std::string parts;
    // A zero count adds nothing; stale 2 and other_sender 1 give " (read past: 2 of another query,
    // 1 from another sender)".
    auto add = [&parts](int n, const char *what) {
        if (n > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(a.stale, "of another query");
    add(a.other_sender, "from another sender");
    add(a.other_question, "for another question");
    return parts.empty() ? "" : " (read past: " + parts + ")";
}

std::string outcome_text(const dnsstub_report_attempt &a) {
    std::string out = dnsstub_outcome_word(a.outcome);
    for (const outcome_row &row : OUTCOME_TABLE)
        if (row.outcome == a.outcome) out = row.text;
    // At most one detail follows in brackets: the RCODE of a rejection, the size of an undersized
    // reply, otherwise a nonzero error code. The code is left out for the four outcomes whose
    // words already tell the error. A rejection without an RCODE falls through to the last branch
    // and may show its code.
    if (a.outcome == DNSSTUB_OUTCOME_REJECTED && a.rcode >= 0)
        out += " (" + rcode_text(a.rcode) + ")";
    else if (a.outcome == DNSSTUB_OUTCOME_UNDERSIZED)
        out += " (" + std::to_string(a.size) + " bytes)";
    else if (a.code != 0 && a.outcome != DNSSTUB_OUTCOME_TIMED_OUT &&
             a.outcome != DNSSTUB_OUTCOME_RESET && a.outcome != DNSSTUB_OUTCOME_CONNECT_REFUSED &&
             a.outcome != DNSSTUB_OUTCOME_NOTHING_LISTENING)
        out += " (error " + std::to_string(a.code) + ")";
    return out + read_past_text(a);
}

const dnsstub_report_search *last_search(const dnsstub_report &rep) {
    return rep.search_count > 0 ? &rep.searches[rep.search_count - 1] : nullptr;
}

// The attempts of the search that decided the lookup.
std::vector<const dnsstub_report_attempt *> attempts_of(const dnsstub_report &rep) {
    // The query type is what ties an attempt to its search: after an AAAA search followed by one
    // for A, only the attempts for A are returned. The pointers lead into rep, which must outlive
    // the list.
    std::vector<const dnsstub_report_attempt *> out;
    const dnsstub_report_search *s = last_search(rep);
    for (int i = 0; s != nullptr && i < rep.attempt_count; ++i)
        if (rep.attempts[i].query_type == s->query_type) out.push_back(&rep.attempts[i]);
    return out;
}

// "127.0.0.9: nothing listening; 127.0.0.2 over TCP: the connection was reset", an
// outcome met more than once told once with its count.
std::string attempts_text(const dnsstub_report &rep) {
    // A vector, not a map, keeps the order in which the outcomes first appeared. The whole text is
    // the key, so one server with two different outcomes gets two parts, while three time-outs of
    // it become "timed out (3 times)" after its address.
    std::vector<std::pair<std::string, int>> seen;
    for (const dnsstub_report_attempt *a : attempts_of(rep)) {
        std::string text = address_of(*a) + (a->tcp ? " over TCP" : "") + ": " + outcome_text(*a);
        auto same = [&text](const auto &entry) { return entry.first == text; };
        auto it = std::find_if(seen.begin(), seen.end(), same);
        if (it != seen.end())
            ++it->second;
        else
            seen.emplace_back(text, 1);
    }
    std::string out;
    for (const auto &[text, count] : seen)
        out += (out.empty() ? "" : "; ") + text +
               (count > 1 ? " (" + std::to_string(count) + " times)" : "");
    if (rep.attempts_dropped > 0)
        out += "; " + std::to_string(rep.attempts_dropped) + " later attempts not kept";
    if (!out.empty()) return out;
    return rep.server_count == 0 ? "none configured" : "none asked";
}

// The loop runs on after a match, so the last answering attempt wins. The leading blank is part of
// the result: "NXDOMAIN%F" then reads well with a server and without one.
std::string from_server(const dnsstub_report &rep) {
    const dnsstub_report_attempt *found = nullptr;
    for (const dnsstub_report_attempt *a : attempts_of(rep))
        if (a->outcome == DNSSTUB_OUTCOME_ANSWERED) found = a;
    return found != nullptr ? " from " + address_of(*found) : "";
}

// Goes over all searches, not the last alone: when AAAA and A both end without data the text is
// "AAAA or A", in the order searched.
std::string types_without_data(const dnsstub_report &rep) {
    std::string types;
    for (int i = 0; i < rep.search_count; ++i) {
        const dnsstub_report_search &s = rep.searches[i];
        if (s.cause == DNSSTUB_CAUSE_NO_DATA) types += (types.empty() ? "" : " or ") + type_text(s);
    }
    return types;
}

// Completes the line about a missing address record, so it begins with a blank; without a cut
// reply it adds nothing. The two numbers are the library's buffer size and the length of the whole
// reply.
std::string cut_where(const dnsstub_report &rep) {
    const dnsstub_report_search *s = last_search(rep);
    if (s == nullptr || !s->reply_cut) return "";
    return " in the " + std::to_string(DNSSTUB_REPLY_BUFFER_SIZE) +
           " bytes the library keeps of its " + std::to_string(s->reply_length);
}

// The text of a row with its marks filled in.
std::string render(const char *text, const lookup_result &r) {
    const dnsstub_report &rep = r.report;
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        const dnsstub_report_search *s = last_search(rep);
        switch (*++p) {
        case 'A':
            out += attempts_text(rep);
            break;
        case 'F':
            out += from_server(rep);
            break;
        case 'R':
            out += rcode_text(s != nullptr ? s->rcode : -1);
            break;
        case 'T':
            out += types_without_data(rep);
            break;
        case 'L':
            out += std::to_string(DNSSTUB_NAME_LENGTH_MAX);
            break;
        case 'N':
            out += std::to_string(r.query.size());
            break;
        case 'C':
            out += cut_where(rep);
            break;
        case 'W':
            out += dnsstub_cause_word(rep.cause);
            break;
        case 'E':
            out += dnsstub_error_text(r.code);
            break;
        // An unknown letter is copied without its '%', so "%%" gives a single '%'.
        default:
            out += *p;
        }
    }
    return out;
}

// The RCODE of the reply taken, or of the last one rejected, or -1.
int rcode_of(const dnsstub_report &rep) {
    const dnsstub_report_search *s = last_search(rep);
    if (s == nullptr) return -1;
    // A search has an RCODE of 0 or more once a reply was taken. Otherwise the attempts of that
    // search are gone through, and the last one that carries an RCODE decides.
    if (s->rcode >= 0) return s->rcode;
    int rcode = -1;
    for (const dnsstub_report_attempt *a : attempts_of(rep))
        if (a->rcode >= 0) rcode = a->rcode;
    return rcode;
}

std::string json_word(const char *word) { return word != nullptr ? json_string(word) : "null"; }

std::string json_rcode(int rcode) { return rcode >= 0 ? json_string(rcode_text(rcode)) : "null"; }

std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + json_string(items[i]);
    return out + "]";
}

std::string json_attempt(const dnsstub_report_attempt &a) {
    return "{\"address\":" + json_string(address_of(a)) + ",\"port\":" + std::to_string(a.port) +
           ",\"transport\":\"" + (a.tcp ? "TCP" : "UDP") +
           "\",\"type\":" + json_string(type_text(a)) +
           ",\"outcome\":" + json_word(dnsstub_outcome_word(a.outcome)) +
           ",\"rcode\":" + json_rcode(a.rcode) + ",\"code\":" + std::to_string(a.code) +
           ",\"stale\":" + std::to_string(a.stale) +
           ",\"other_sender\":" + std::to_string(a.other_sender) +
           ",\"other_question\":" + std::to_string(a.other_question) + "}";
}

// format must take exactly one double. The result is cut at 31 characters, and its decimal point
// is the current locale's, so the JSON number relies on a locale with '.'.
std::string milliseconds(double ms, const char *format) {
    char text[32];
    std::snprintf(text, sizeof text, format, ms);
    return text;
}

int source_of(const lookup_result &r) {
    return r.code == 0 ? r.report.source : DNSSTUB_SOURCE_NONE;
}

// For a DNS answer the report's count is used, which may be above the number kept; otherwise the
// addresses in the result are counted, 0 when there are none.
int addresses_found(const lookup_result &r) {
    if (source_of(r) == DNSSTUB_SOURCE_DNS) return r.report.addresses_found;
    return static_cast<int>(r.addresses.size());
}

bool addresses_cut(const lookup_result &r) {
    return source_of(r) == DNSSTUB_SOURCE_DNS && r.report.dropped_by != 0;
}

// The line that says addresses were dropped, or nothing.
std::string cut_text(const lookup_result &r) {
    if (!addresses_cut(r)) return "";
    const dnsstub_report &rep = r.report;
    std::string out = std::to_string(r.addresses.size()) + " of " +
                      std::to_string(rep.addresses_found) + " addresses kept";
    std::string why;
    // Of full slots and full storage one at most is named, slots first. The reply buffer gets a
    // separate test because it can have dropped addresses as well; its reason then follows after
    // "; ".
    if (rep.dropped_by & DNSSTUB_DROPPED_ENTRY_SLOTS)
        why = "an entry holds at most " + std::to_string(DNSSTUB_ENTRY_ADDRESS_MAX);
    else if (rep.dropped_by & DNSSTUB_DROPPED_ENTRY_TEXT)
        why = "the entry's storage is full";
    if (rep.dropped_by & DNSSTUB_DROPPED_REPLY_BUFFER) {
        // Taken without a null test: addresses_cut has already required a DNS source, which means
        // a search was made.
        const dnsstub_report_search &s = *last_search(rep);
        why += std::string(why.empty() ? "" : "; ") + "the reply of " +
               std::to_string(s.reply_length) + " bytes and " + std::to_string(s.ancount) +
               " answers was cut to the library's " + std::to_string(DNSSTUB_REPLY_BUFFER_SIZE) +
               "-byte buffer";
    }
    return out + ": " + why + "\n";
}

} // namespace

// Success gives empty text and a null reason, which the JSON shows as null. The row is chosen by
// the report's cause and not by r.code, as there are far more causes than codes.
failure failure_of(const lookup_result &r) {
    if (r.code == 0) return {nullptr, "", EXIT_FOUND};
    const cause_row &row = cause_info(r.report.cause);
    return {dnsstub_cause_word(r.report.cause), render(row.text, r), row.status};
}

// For a lookup that succeeded: the last case takes any source but DNS and the hosts file for
// numeric text, and source_of gives such a value after a failure too.
std::string entry_text(const lookup_result &r) {
    std::string out = "name: " + escaped(r.name) + "\n";
    for (const std::string &a : r.aliases)
        out += "alias: " + escaped(a) + "\n";
    for (const std::string &a : r.addresses)
        out += "address: " + a + "\n";
    switch (source_of(r)) {
    case DNSSTUB_SOURCE_DNS:
        out += std::string("authoritative: ") +
               (last_search(r.report)->authoritative ? "yes" : "no") + "\n";
        break;
    case DNSSTUB_SOURCE_HOSTS:
        out += "source: the hosts file\n";
        break;
    default:
        out += "source: numeric text\n";
        break;
    }
    return out + cut_text(r);
}

// f must be what failure_of gave for the same r. The number at the end is the raw error code, and
// unlike entry_text the line carries no newline.
std::string failure_line(const lookup_result &r, const failure &f) {
    return "dnsstub: " + escaped(r.query) + ": " + f.text + " (" + std::to_string(r.code) + ")";
}

// Lists the kept attempts of all searches one by one in the report's order, where attempts_text
// folds repeats and keeps to the last search's type.
std::string timing_text(const lookup_result &r) {
    const dnsstub_report &rep = r.report;
    std::string out = ";; Time: " + milliseconds(r.elapsed_ms, "%.1f") + " ms; ";
    // With -6 one name is searched twice, for AAAA and then for A.
    const bool types = rep.search_count > 1;
    // Holds for a name settled without a query, such as one from the hosts file: ";; Time: 0.2 ms;
    // no server asked; the hosts file answered".
    if (rep.attempt_count == 0) {
        out += "no server asked";
    } else {
        out += "asked ";
        for (int i = 0; i < rep.attempt_count; ++i) {
            const dnsstub_report_attempt &a = rep.attempts[i];
            out += (i ? ", " : "") + (types ? type_text(a) + " " : "") + address_of(a) + "@" +
                   std::to_string(a.port) + "(" + (a.tcp ? "TCP" : "UDP") + "): " + outcome_text(a);
        }
        if (rep.attempts_dropped > 0)
            out += ", " + std::to_string(rep.attempts_dropped) + " later attempts not kept";
    }
    if (rep.through_alias) out += "; the name from HOSTALIASES";
    // A failed lookup has no source and gets neither ending.
    if (source_of(r) == DNSSTUB_SOURCE_NUMERIC) return out + "; numeric address";
    if (source_of(r) == DNSSTUB_SOURCE_HOSTS) return out + "; the hosts file answered";
    return out;
}

// Builds one object with the same keys for success and failure; a value that does not apply is
// null or empty, so a reader can rely on the key being there. No newline is added.
std::string json_text(const lookup_result &r, const failure &f) {
    const bool ok = r.code == 0;
    const dnsstub_report &rep = r.report;
    const dnsstub_report_search *s = last_search(rep);
    const bool replied = s != nullptr && s->rcode >= 0;
    const int source = source_of(r);
    std::string line = "{\"query\":" + json_string(r.query);
    line += ",\"name\":" + (ok ? json_string(r.name) : std::string("null"));
    line += ",\"aliases\":" + json_list(r.aliases);
    // After a failure the family asked for is given instead of the result's; 0 means none and
    // becomes null.
    const int family = ok ? r.family : r.asked_family;
    line += ",\"family\":" + (family != 0 ? std::to_string(family) : std::string("null"));
    line += ",\"length\":" + (ok ? std::to_string(r.length) : std::string("null"));
    line += ",\"addresses\":" + json_list(r.addresses);
    line += ",\"addresses_found\":" + std::to_string(addresses_found(r));
    line += ",\"cut\":" + std::string(addresses_cut(r) ? "true" : "false");
    line += ",\"source\":" +
            (source != DNSSTUB_SOURCE_NONE ? json_word(dnsstub_source_word(source)) : "null");
    // Only a reply taken carries the AA bit.
    line += ",\"authoritative\":" + std::string(!replied           ? "null"
                                                : s->authoritative ? "true"
                                                                   : "false");
    // rcode_of may take the number from a rejected attempt, so rcode can be set while
    // authoritative is null.
    line += ",\"rcode\":" + json_rcode(rcode_of(rep));
    line += ",\"error\":" + std::to_string(r.code);
    line += ",\"error_name\":" + json_word(code_name_of(r.code));
    line += ",\"reason\":" + json_word(f.reason);
    line += ",\"servers\":[";
    for (int i = 0; i < rep.attempt_count; ++i)
        line += (i ? "," : "") + json_attempt(rep.attempts[i]);
    line += "]";
    // Three decimals here against one in timing_text: 12.3456 ms gives 12.346.
    line += ",\"elapsed_ms\":" + milliseconds(r.elapsed_ms, "%.3f");
    return line + "}";
}
