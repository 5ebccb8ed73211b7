#include "report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Error codes as the library leaves them.
constexpr int CODE_NO_ERROR = 0;
constexpr int CODE_RESOLVER_FAILURE = -1;
constexpr int CODE_HOST_NOT_FOUND = 11001;
constexpr int CODE_TRY_AGAIN = 11002;
constexpr int CODE_NO_RECOVERY = 11003;
constexpr int CODE_NO_DATA = 11004;

constexpr int RCODE_SERVFAIL = 2;
constexpr int RCODE_NXDOMAIN = 3;
constexpr int TYPE_A = 1;
constexpr int TYPE_AAAA = 28;
// The library's limits on names: a host entry takes names shorter than 63 characters,
// and a name over 1024 characters is not queried.
constexpr std::size_t ENTRY_NAME_LIMIT = 63;
constexpr std::size_t QUERY_NAME_LIMIT = 1024;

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
    {CODE_RESOLVER_FAILURE, "resolver not initialised or hosts file unreadable", nullptr,
     EXIT_OTHER},
};

constexpr code_row UNKNOWN_CODE = {0, "lookup failed", nullptr, EXIT_OTHER};

const code_row &code_info(int code) {
    for (const code_row &row : CODE_TABLE)
        if (row.code == code) return row;
    return UNKNOWN_CODE;
}

std::string type_text(int type) {
    if (type == TYPE_A) return "A";
    if (type == TYPE_AAAA) return "AAAA";
    return "type " + std::to_string(type);
}

std::string end_text(const attempt &a) {
    switch (a.end) {
    case attempt_end::answered:
        return "answered";
    case attempt_end::timed_out:
        return "timed out";
    case attempt_end::rejected:
        return "rejected the query (" + a.detail + ")";
    case attempt_end::unreachable:
        return "nothing listening";
    case attempt_end::truncated:
        return "truncated, asked again over TCP";
    case attempt_end::failed:
        return a.detail;
    case attempt_end::none:
        break;
    }
    return "no answer";
}

struct asked {
    const attempt *a;
    int type;
};

std::vector<asked> all_attempts(const lookup_trace &t) {
    std::vector<asked> out;
    for (const search_trace &s : t.searches)
        for (const attempt &a : s.attempts)
            out.push_back({&a, s.type});
    return out;
}

// "127.0.0.9: nothing listening; 127.0.0.2 over TCP: read failed: ...", an outcome met
// more than once told once with its count.
std::string attempts_text(const std::vector<attempt> &attempts) {
    std::vector<std::pair<std::string, int>> seen;
    for (const attempt &a : attempts) {
        std::string text = a.address + (a.tcp ? " over TCP" : "") + ": " + end_text(a);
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
    return out;
}

// Why the exchange accepted no reply, as its attempts ended.
std::string unreached_text(const search_trace &s) {
    if (!s.exchange_error.empty()) return "no socket: " + s.exchange_error;
    if (s.attempts.empty()) return "none configured";
    std::string rejections;
    for (const attempt &a : s.attempts) {
        if (a.end != attempt_end::rejected) return attempts_text(s.attempts);
        std::string one = a.address + " " + a.detail;
        if (rejections.find(one) == std::string::npos)
            rejections += (rejections.empty() ? "" : ", ") + one;
    }
    return "every server rejected the query: " + rejections;
}

bool any_timed_out(const search_trace &s) {
    for (const attempt &a : s.attempts)
        if (a.end == attempt_end::timed_out) return true;
    return false;
}

const attempt *answering(const search_trace &s) {
    for (const attempt &a : s.attempts)
        if (a.end == attempt_end::answered) return &a;
    return nullptr;
}

std::string from_server(const search_trace &s) {
    const attempt *a = answering(s);
    return a != nullptr ? " from " + a->address : "";
}

std::string not_found_reason(const search_trace &s) {
    if (s.send_error)
        return "no name server reached (" + unreached_text(s) +
               "), and the hosts file has no entry for it";
    if (s.rcode == RCODE_NXDOMAIN)
        return "host not found: the name does not exist (NXDOMAIN" + from_server(s) + ")";
    return "";
}

std::string try_again_reason(const search_trace &s) {
    if (s.send_error) {
        if (any_timed_out(s))
            return "no server answered in time (" + attempts_text(s.attempts) + ")";
        return "no name server reached (" + unreached_text(s) + ")";
    }
    if (s.rcode == RCODE_SERVFAIL)
        return "try again: the server failed (SERVFAIL" + from_server(s) + ")";
    return "";
}

std::string no_recovery_reason(const search_trace &s) {
    if (!s.queried && !s.mkquery_failed && s.name.size() > QUERY_NAME_LIMIT)
        return "no recovery: names over 1024 characters are not looked up, and this one has " +
               std::to_string(s.name.size());
    if (s.mkquery_failed)
        return "no recovery: the name cannot be put into a query (a label over 63 bytes, over "
               "255 bytes in all, an empty label or a bad escape)";
    if (s.rcode > 0)
        return "no recovery: the server answered " + rcode_name(s.rcode) + from_server(s);
    if (!s.accepted) return "";
    for (const std::string &name : s.reply_names)
        if (name.size() >= ENTRY_NAME_LIMIT)
            return "no recovery: the reply holds a name of " + std::to_string(name.size()) +
                   " characters; names of 63 characters or more cannot become a host entry";
    if (s.cut)
        return "no recovery: the reply" + from_server(s) +
               " was cut to the library's 1024-byte buffer, and what fits held no usable "
               "address record";
    return "no recovery: the reply" + from_server(s) + " held no usable address record";
}

std::string no_data_reason(const lookup_trace &t) {
    std::string types;
    for (const search_trace &s : t.searches)
        if (s.rcode == 0 && s.ancount == 0)
            types += (types.empty() ? "" : " or ") + type_text(s.type);
    if (types.empty()) return "";
    return "no data of this type: the name exists but has no " + types + " record";
}

std::string resolver_failure_reason(const search_trace &s) {
    if (!s.send_error) return "";
    return "no name server reached (" + unreached_text(s) + "), and the hosts file cannot be read";
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629), or 0.
int utf8_sequence(const unsigned char *p) {
    int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
    if (n == 0 || p[0] > 0xF4) return 0;
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    std::uint32_t cp = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// JSON text of any bytes: well-formed UTF-8 is kept, every other byte from 0x80 up is
// written as \u00XX (read as Latin-1), so the output is valid JSON whatever a hosts file
// holds.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    char esc[8];
    const auto *p = reinterpret_cast<const unsigned char *>(s.c_str());
    while (*p != 0) {
        unsigned char c = *p;
        int n = c >= 0x80 ? utf8_sequence(p) : 0;
        if (n > 0) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
            p += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
        ++p;
    }
    return out + "\"";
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

} // namespace

exit_status status_of(int code) { return code_info(code).status; }

std::string entry_text(const lookup_result &r) {
    std::string out = "name: " + r.name + "\n";
    for (const std::string &a : r.aliases)
        out += "alias: " + a + "\n";
    for (const std::string &a : r.addresses)
        out += "address: " + a + "\n";
    return out + "authoritative: " + (r.authoritative ? "yes" : "no") + "\n";
}

std::string failure_text(const lookup_result &r) {
    std::string reason;
    const search_trace *last = r.trace.searches.empty() ? nullptr : &r.trace.searches.back();
    if (r.traced && last != nullptr) {
        switch (r.code) {
        case CODE_HOST_NOT_FOUND:
            reason = not_found_reason(*last);
            break;
        case CODE_TRY_AGAIN:
            reason = try_again_reason(*last);
            break;
        case CODE_NO_RECOVERY:
            reason = no_recovery_reason(*last);
            break;
        case CODE_NO_DATA:
            reason = no_data_reason(r.trace);
            break;
        case CODE_RESOLVER_FAILURE:
            reason = resolver_failure_reason(*last);
            break;
        default:
            break;
        }
    }
    if (reason.empty()) reason = code_info(r.code).message;
    return reason + " (" + std::to_string(r.code) + ")";
}

std::string timing_text(const lookup_result &r) {
    std::string out = ";; Time: " + milliseconds(r.elapsed_ms, "%.1f") + " ms; ";
    if (!r.traced) return out + "servers asked unknown";
    std::vector<asked> attempts = all_attempts(r.trace);
    // With -6 one name is searched twice, for AAAA and then for A.
    bool types = r.trace.searches.size() > 1;
    if (attempts.empty()) {
        out += "no server asked";
    } else {
        out += "asked ";
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            const attempt &a = *attempts[i].a;
            out += (i ? ", " : "") + (types ? type_text(attempts[i].type) + " " : "") + a.address +
                   "@53(" + (a.tcp ? "TCP" : "UDP") + "): " + end_text(a);
        }
    }
    if (r.code != CODE_NO_ERROR) return out;
    if (r.trace.searches.empty()) return out + "; numeric address";
    if (r.trace.searches.back().send_error) return out + "; the hosts file answered";
    return out;
}

std::string json_text(const lookup_result &r) {
    bool ok = r.code == CODE_NO_ERROR;
    const code_row &info = code_info(r.code);
    std::string line = "{\"query\":" + json_string(r.query);
    line += ",\"name\":" + (ok ? json_string(r.name) : std::string("null"));
    line += ",\"aliases\":" + json_list(r.aliases);
    line += ",\"family\":" + (ok ? std::to_string(r.family) : std::string("null"));
    line += ",\"length\":" + (ok ? std::to_string(r.length) : std::string("null"));
    line += ",\"addresses\":" + json_list(r.addresses);
    line += ",\"authoritative\":" + std::string(r.authoritative ? "true" : "false");
    line += ",\"error\":" + std::to_string(r.code);
    line += ",\"error_name\":" +
            (info.winsock_name ? json_string(info.winsock_name) : std::string("null"));
    // Without the trace the servers asked are not known: null, not an empty list.
    if (r.traced) {
        line += ",\"servers\":[";
        std::vector<asked> attempts = all_attempts(r.trace);
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            const attempt &a = *attempts[i].a;
            line += std::string(i ? "," : "") + "{\"address\":" + json_string(a.address) +
                    ",\"transport\":\"" + (a.tcp ? "TCP" : "UDP") +
                    "\",\"type\":" + json_string(type_text(attempts[i].type)) +
                    ",\"outcome\":" + json_string(end_text(a)) + "}";
        }
        line += "]";
    } else {
        line += ",\"servers\":null";
    }
    line += ",\"elapsed_ms\":" + milliseconds(r.elapsed_ms, "%.3f");
    return line + "}";
}
