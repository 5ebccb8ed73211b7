#include "report.h"

#include "text_escape.h"

#include "wire/rr_types.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

// The library's report, read through its internal header.
using dnsstub::answer_problem;
using dnsstub::attempt_outcome;
using dnsstub::entry_source;
using dnsstub::lookup_report;
using dnsstub::query_refusal;
using dnsstub::report_attempt;
using dnsstub::report_search;

namespace {

// Error codes as the library leaves them.
constexpr int CODE_NO_ERROR = 0;
constexpr int CODE_RESOLVER_FAILURE = -1;
constexpr int CODE_HOST_NOT_FOUND = 11001;
constexpr int CODE_TRY_AGAIN = 11002;
constexpr int CODE_NO_RECOVERY = 11003;
constexpr int CODE_NO_DATA = 11004;

constexpr int RCODE_NOERROR = 0;
constexpr int RCODE_SERVFAIL = 2;
constexpr int RCODE_NXDOMAIN = 3;
constexpr int ENTRY_SLOTS = 34;
constexpr int REPLY_BUFFER = 1024;

struct code_row {
    int code;
    const char *message;
    const char *winsock_name;
    exit_status status;
};

constexpr code_row CODE_TABLE[] = {
    {CODE_NO_ERROR, "found", "NO_ERROR", EXIT_FOUND},
    {CODE_HOST_NOT_FOUND, "host not found", "WSAHOST_NOT_FOUND", EXIT_NOT_FOUND},
    {CODE_NO_DATA, "no data of this type", "WSANO_DATA", EXIT_NOT_FOUND},
    {CODE_TRY_AGAIN, "try again", "WSATRY_AGAIN", EXIT_TEMPORARY},
    {CODE_NO_RECOVERY, "no recovery", "WSANO_RECOVERY", EXIT_OTHER},
    {CODE_RESOLVER_FAILURE, "resolver failure", nullptr, EXIT_OTHER},
};

constexpr code_row UNKNOWN_CODE = {0, "lookup failed", nullptr, EXIT_OTHER};

const code_row &code_info(int code) {
    for (const code_row &row : CODE_TABLE)
        if (row.code == code) return row;
    return UNKNOWN_CODE;
}

// The platform codes an attempt can end with, in the command's own words.
struct platform_code_row {
    int code;
    const char *words;
};

constexpr platform_code_row PLATFORM_CODES[] = {
    {10035, "the call would block"},
    {10040, "message too long"},
    {10050, "the network is down"},
    {10051, "the network is unreachable"},
    {10054, "the connection was reset"},
    {10055, "no buffer space"},
    {10060, "timed out"},
    {10061, "connection refused"},
    {10064, "the host is down"},
    {10065, "no route to the host"},
};

// ": words" for a code; nothing for 0, which names no failure.
std::string code_words(int code) {
    if (code == 0) return "";
    for (const platform_code_row &row : PLATFORM_CODES)
        if (row.code == code) return std::string(": ") + row.words;
    return ": error " + std::to_string(code);
}

// The lookups ask A or AAAA, the only types a search report holds.
std::string type_text(int type) {
    if (type == dnsstub::TYPE_A || type == dnsstub::TYPE_AAAA)
        return dnsstub::rr_find(type)->mnemonic;
    return "type " + std::to_string(type);
}

std::string rcode_name(int rcode) {
    constexpr const char *names[] = {"NOERROR",  "FORMERR", "SERVFAIL",
                                     "NXDOMAIN", "NOTIMP",  "REFUSED"};
    if (rcode >= 0 && rcode < 6) return names[rcode];
    return "RCODE " + std::to_string(rcode);
}

std::string address_of(const report_attempt &a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a.address[0], a.address[1], a.address[2],
                  a.address[3]);
    return text;
}

// The messages read past during an attempt, or nothing.
std::string read_past_text(const report_attempt &a) {
    std::string parts;
    auto add = [&parts](int n, const char *what) {
        if (n > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(a.stale, "of another query");
    add(a.other_sender, "from another sender");
    add(a.other_question, "for another question");
    return parts.empty() ? "" : " (read past: " + parts + ")";
}

std::string outcome_text(const report_attempt &a) {
    std::string out;
    switch (a.outcome) {
    case attempt_outcome::pending:
        out = "no outcome";
        break;
    case attempt_outcome::answered:
        out = "answered";
        break;
    case attempt_outcome::rejected:
        out = "rejected the query (" + rcode_name(a.rcode) + ")";
        break;
    case attempt_outcome::truncated:
        out = "truncated, asked again over TCP";
        break;
    case attempt_outcome::timed_out:
        out = "timed out";
        break;
    case attempt_outcome::nothing_listening:
        out = "nothing listening";
        break;
    case attempt_outcome::undersized:
        out = "undersized reply (" + std::to_string(a.size) + " bytes)";
        break;
    case attempt_outcome::empty:
        out = "an empty datagram";
        break;
    case attempt_outcome::oversized:
        out = "a datagram over the library's 1024-byte buffer";
        break;
    case attempt_outcome::send_failed:
        out = "the query could not be sent" + code_words(a.code);
        break;
    case attempt_outcome::receive_failed:
        out = "receive failed" + code_words(a.code);
        break;
    case attempt_outcome::connect_refused:
        out = "connection refused";
        break;
    case attempt_outcome::connect_failed:
        out = "no connection" + code_words(a.code);
        break;
    case attempt_outcome::reset:
        out = "the connection was reset";
        break;
    case attempt_outcome::closed:
        out = "the server closed the connection";
        break;
    case attempt_outcome::cut:
        out = "the connection ended inside the reply";
        break;
    case attempt_outcome::network_shut_down:
        out = "the program shut its network down";
        break;
    }
    return out + read_past_text(a);
}

const report_search *last_search(const lookup_report &rep) {
    return rep.search_count > 0 ? &rep.searches[rep.search_count - 1] : nullptr;
}

std::vector<const report_attempt *> attempts_of(const lookup_report &rep, int type) {
    std::vector<const report_attempt *> out;
    for (int i = 0; i < rep.attempt_count; ++i)
        if (rep.attempts[i].query_type == type) out.push_back(&rep.attempts[i]);
    return out;
}

// "127.0.0.9: nothing listening; 127.0.0.2 over TCP: the connection was reset", an
// outcome met more than once told once with its count.
std::string attempts_text(const lookup_report &rep, const report_search &s) {
    std::vector<std::pair<std::string, int>> seen;
    for (const report_attempt *a : attempts_of(rep, s.query_type)) {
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
    return out;
}

std::string from_server(const lookup_report &rep, const report_search &s) {
    const report_attempt *found = nullptr;
    for (const report_attempt *a : attempts_of(rep, s.query_type))
        if (a->outcome == attempt_outcome::answered) found = a;
    return found != nullptr ? " from " + address_of(*found) : "";
}

bool every_attempt(const lookup_report &rep, const report_search &s, attempt_outcome o) {
    std::vector<const report_attempt *> all = attempts_of(rep, s.query_type);
    return !all.empty() && std::all_of(all.begin(), all.end(),
                                       [o](const report_attempt *a) { return a->outcome == o; });
}

bool any_attempt(const lookup_report &rep, const report_search &s, attempt_outcome o) {
    for (const report_attempt *a : attempts_of(rep, s.query_type))
        if (a->outcome == o) return true;
    return false;
}

// "127.0.0.2 REFUSED, 127.0.0.3 SERVFAIL": the servers that rejected the query.
std::string rejections_text(const lookup_report &rep, const report_search &s) {
    std::string out;
    for (const report_attempt *a : attempts_of(rep, s.query_type)) {
        std::string one = address_of(*a) + " " + rcode_name(a->rcode);
        if (out.find(one) == std::string::npos) out += (out.empty() ? "" : ", ") + one;
    }
    return out;
}

// The reason word of the last attempt a server itself ended.
const char *last_attempt_reason(const lookup_report &rep, const report_search &s) {
    std::vector<const report_attempt *> all = attempts_of(rep, s.query_type);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        switch ((*it)->outcome) {
        case attempt_outcome::rejected:
            return "rejected";
        case attempt_outcome::undersized:
        case attempt_outcome::empty:
        case attempt_outcome::oversized:
            return "bad_reply";
        case attempt_outcome::connect_refused:
        case attempt_outcome::connect_failed:
            return "connection_failed";
        case attempt_outcome::reset:
        case attempt_outcome::closed:
        case attempt_outcome::cut:
            return "connection_lost";
        case attempt_outcome::send_failed:
        case attempt_outcome::receive_failed:
            return "network_error";
        case attempt_outcome::network_shut_down:
            return "network_shut_down";
        default:
            break;
        }
    }
    return "no_reply";
}

failure no_reply(const lookup_result &r, const report_search &s, exit_status status) {
    const lookup_report &rep = r.report;
    const std::string attempts = attempts_text(rep, s);
    if (s.hosts_tried) {
        std::string head = rep.server_count == 0 || attempts.empty()
                               ? std::string("no name server reached (none configured)")
                               : "no name server reached (" + attempts + ")";
        if (s.hosts_unreadable)
            return {"hosts_unreadable", head + ", and the hosts file cannot be read",
                    EXIT_NO_SERVER};
        return {rep.server_count == 0 ? "no_servers" : "unreachable",
                head + ", and the hosts file has no entry for it", EXIT_NO_SERVER};
    }
    if (s.refusal == query_refusal::no_socket)
        return {"network_error", "no socket could be opened", status};
    if (every_attempt(rep, s, attempt_outcome::rejected))
        return {"rejected", "every server rejected the query (" + rejections_text(rep, s) + ")",
                status};
    if (any_attempt(rep, s, attempt_outcome::timed_out))
        return {"timeout", "no server answered in time (" + attempts + ")", status};
    return {last_attempt_reason(rep, s), "no server gave a usable reply (" + attempts + ")",
            status};
}

std::string types_without_data(const lookup_report &rep) {
    std::string types;
    for (int i = 0; i < rep.search_count; ++i) {
        const report_search &s = rep.searches[i];
        if (s.accepted && s.rcode == RCODE_NOERROR && s.ancount == 0)
            types += (types.empty() ? "" : " or ") + type_text(s.query_type);
    }
    return types;
}

failure unusable_answer(const lookup_result &r, const report_search &s, exit_status status) {
    const std::string reply = "no recovery: the reply" + from_server(r.report, s);
    switch (s.problem) {
    case answer_problem::long_name:
        return {"long_name",
                reply + " holds a name of 63 characters or more, which a host entry cannot take",
                status};
    case answer_problem::bad_question:
        return {"bad_answer", reply + " does not hold the one question asked", status};
    case answer_problem::bad_name:
        return {"bad_answer", reply + " holds a name that is no host name", status};
    case answer_problem::malformed:
        return {"bad_answer", reply + " is malformed: a record runs past its end", status};
    case answer_problem::no_room:
        return {"no_room", reply + " holds addresses that do not fit the host entry", status};
    default:
        break;
    }
    std::string where = s.reply_cut ? " in the 1024 bytes the library keeps of its " +
                                          std::to_string(s.reply_length)
                                    : std::string();
    return {"no_address", reply + " held no usable address record" + where, status};
}

failure accepted_failure(const lookup_result &r, const report_search &s, exit_status status) {
    const std::string from = from_server(r.report, s);
    if (s.rcode == RCODE_NXDOMAIN)
        return {"nxdomain", "host not found: the name does not exist (NXDOMAIN" + from + ")",
                status};
    if (s.rcode == RCODE_NOERROR && s.ancount == 0)
        return {"no_data",
                "no data of this type: the name exists but has no " + types_without_data(r.report) +
                    " record",
                status};
    if (s.rcode == RCODE_SERVFAIL)
        return {"server_failure", "try again: the server failed (SERVFAIL" + from + ")", status};
    if (s.rcode != RCODE_NOERROR)
        return {"error_rcode", "no recovery: the server answered " + rcode_name(s.rcode) + from,
                status};
    return unusable_answer(r, s, status);
}

std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + json_string(items[i]);
    return out + "]";
}

std::string milliseconds(double ms, const char *format) {
    char text[32];
    std::snprintf(text, sizeof text, format, ms);
    return text;
}

entry_source source_of(const lookup_result &r) {
    return r.code == CODE_NO_ERROR ? r.report.source : entry_source::none;
}

int addresses_found(const lookup_result &r) {
    if (source_of(r) == entry_source::dns) return r.report.addresses_found;
    return static_cast<int>(r.addresses.size());
}

// A TCP reply cut to the buffer drops the records past the cut, unless every answer
// was read.
bool reply_cut_dropped(const lookup_result &r) {
    const report_search *s = last_search(r.report);
    return s != nullptr && s->reply_cut && s->ancount > r.report.addresses_found;
}

bool addresses_cut(const lookup_result &r) {
    if (source_of(r) != entry_source::dns) return false;
    return r.report.limit_cut || r.report.buffer_cut || reply_cut_dropped(r);
}

// The line that says addresses were dropped, or nothing.
std::string cut_text(const lookup_result &r) {
    if (!addresses_cut(r)) return "";
    const lookup_report &rep = r.report;
    std::string out = std::to_string(r.addresses.size()) + " of " +
                      std::to_string(rep.addresses_found) + " addresses kept";
    if (rep.limit_cut)
        out += ": an entry holds at most " + std::to_string(ENTRY_SLOTS);
    else if (rep.buffer_cut)
        out += ": the entry's storage is full";
    if (reply_cut_dropped(r)) {
        const report_search &s = *last_search(rep);
        out += std::string(rep.limit_cut || rep.buffer_cut ? "; " : ": ") + "the reply of " +
               std::to_string(s.reply_length) + " bytes and " + std::to_string(s.ancount) +
               " answers was cut to the library's " + std::to_string(REPLY_BUFFER) + "-byte buffer";
    }
    return out + "\n";
}

const char *source_word(entry_source source) {
    switch (source) {
    case entry_source::dns:
        return "dns";
    case entry_source::hosts:
        return "hosts";
    case entry_source::numeric:
        return "numeric";
    case entry_source::none:
        break;
    }
    return nullptr;
}

} // namespace

failure failure_of(const lookup_result &r) {
    if (r.code == CODE_NO_ERROR) return {nullptr, "", EXIT_FOUND};
    const code_row &info = code_info(r.code);
    const report_search *s = last_search(r.report);
    if (s == nullptr) {
        if (r.code == CODE_HOST_NOT_FOUND)
            return {"bad_number", "host not found: the name is no valid numeric address",
                    info.status};
        if (r.code == CODE_RESOLVER_FAILURE)
            return {"resolver_failure", "the resolver cannot be initialised", info.status};
        return {"other", info.message, info.status};
    }
    switch (s->refusal) {
    case query_refusal::name_too_long:
        return {"name_too_long",
                "no recovery: names over 1024 characters are not looked up, and this one has " +
                    std::to_string(r.query.size()),
                info.status};
    case query_refusal::bad_name:
        return {"bad_name",
                "no recovery: the name cannot be put into a query (a label over 63 bytes, over "
                "255 bytes in all, an empty label or a bad escape)",
                info.status};
    default:
        break;
    }
    if (s->accepted) return accepted_failure(r, *s, info.status);
    if (!s->sent && !s->hosts_tried) return {"other", info.message, info.status};
    return no_reply(r, *s, info.status);
}

std::string entry_text(const lookup_result &r) {
    std::string out = "name: " + escaped(r.name) + "\n";
    for (const std::string &a : r.aliases)
        out += "alias: " + escaped(a) + "\n";
    for (const std::string &a : r.addresses)
        out += "address: " + a + "\n";
    switch (source_of(r)) {
    case entry_source::dns:
        out += std::string("authoritative: ") +
               (last_search(r.report)->authoritative ? "yes" : "no") + "\n";
        break;
    case entry_source::hosts:
        out += "source: the hosts file\n";
        break;
    default:
        out += "source: numeric text\n";
        break;
    }
    return out + cut_text(r);
}

std::string failure_line(const lookup_result &r, const failure &f) {
    return "dnsstub: " + escaped(r.query) + ": " + f.text + " (" + std::to_string(r.code) + ")";
}

std::string timing_text(const lookup_result &r) {
    const lookup_report &rep = r.report;
    std::string out = ";; Time: " + milliseconds(r.elapsed_ms, "%.1f") + " ms; ";
    // With -6 one name is searched twice, for AAAA and then for A.
    const bool types = rep.search_count > 1;
    if (rep.attempt_count == 0) {
        out += "no server asked";
    } else {
        out += "asked ";
        for (int i = 0; i < rep.attempt_count; ++i) {
            const report_attempt &a = rep.attempts[i];
            out += (i ? ", " : "") + (types ? type_text(a.query_type) + " " : "") + address_of(a) +
                   "@" + std::to_string(a.port) + "(" + (a.tcp ? "TCP" : "UDP") +
                   "): " + outcome_text(a);
        }
        if (rep.attempts_dropped > 0)
            out += ", " + std::to_string(rep.attempts_dropped) + " later attempts not kept";
    }
    if (rep.through_alias) out += "; the name from HOSTALIASES";
    if (source_of(r) == entry_source::numeric) return out + "; numeric address";
    if (source_of(r) == entry_source::hosts) return out + "; the hosts file answered";
    return out;
}

std::string json_text(const lookup_result &r, const failure &f) {
    const bool ok = r.code == CODE_NO_ERROR;
    const lookup_report &rep = r.report;
    const report_search *s = last_search(rep);
    const bool replied = s != nullptr && s->accepted;
    const code_row &info = code_info(r.code);
    const char *source = source_word(source_of(r));
    std::string line = "{\"query\":" + json_string(r.query);
    line += ",\"name\":" + (ok ? json_string(r.name) : std::string("null"));
    line += ",\"aliases\":" + json_list(r.aliases);
    const int family = ok ? r.family : r.asked_family;
    line += ",\"family\":" + (family != 0 ? std::to_string(family) : std::string("null"));
    line += ",\"length\":" + (ok ? std::to_string(r.length) : std::string("null"));
    line += ",\"addresses\":" + json_list(r.addresses);
    line += ",\"addresses_found\":" + std::to_string(addresses_found(r));
    line += ",\"cut\":" + std::string(addresses_cut(r) ? "true" : "false");
    line += ",\"source\":" + (source ? json_string(source) : std::string("null"));
    // Only a reply carries the AA bit.
    line += ",\"authoritative\":" + std::string(!replied           ? "null"
                                                : s->authoritative ? "true"
                                                                   : "false");
    line += ",\"rcode\":" + (replied ? std::to_string(s->rcode) : std::string("null"));
    line += ",\"error\":" + std::to_string(r.code);
    line += ",\"error_name\":" +
            (info.winsock_name ? json_string(info.winsock_name) : std::string("null"));
    line += ",\"reason\":" + (f.reason ? json_string(f.reason) : std::string("null"));
    line += ",\"servers\":[";
    for (int i = 0; i < rep.attempt_count; ++i) {
        const report_attempt &a = rep.attempts[i];
        line += std::string(i ? "," : "") + "{\"address\":" + json_string(address_of(a)) +
                ",\"transport\":\"" + (a.tcp ? "TCP" : "UDP") +
                "\",\"type\":" + json_string(type_text(a.query_type)) +
                ",\"outcome\":" + json_string(outcome_text(a)) + "}";
    }
    line += "]";
    line += ",\"elapsed_ms\":" + milliseconds(r.elapsed_ms, "%.3f");
    return line + "}";
}
