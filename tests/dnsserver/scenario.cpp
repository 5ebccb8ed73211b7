// The scenario file: records and per-query rules, one per line (see README.md).
#include "dnsserver.h"

#include <array>
#include <climits>
#include <string_view>

namespace dnsserver {

namespace {

// Used when a record line gives no TTL of its own.
constexpr std::uint32_t DEFAULT_TTL = 3600;
constexpr int MAX_DELAY_MS = 10000;
constexpr int MAX_REPEAT = 1000;
// Each TXT string goes out behind a single length byte, which can count no further than 255.
constexpr std::size_t MAX_TXT_STRING = 255;
// The numbers that follow the two names of an SOA record; parse_rdata therefore wants 2 + 5 = 7
// tokens.
constexpr int SOA_NUMBERS = 5;

struct code_name {
    std::string_view name;
    std::uint16_t code;
};

// A type outside this table can still be written as TYPEn, but parse_rdata then takes its data
// only in the \# form.
constexpr std::array<code_name, 8> TYPE_NAMES{{{"A", TYPE_A},
                                               {"NS", TYPE_NS},
                                               {"CNAME", TYPE_CNAME},
                                               {"SOA", TYPE_SOA},
                                               {"PTR", TYPE_PTR},
                                               {"MX", TYPE_MX},
                                               {"TXT", TYPE_TXT},
                                               {"AAAA", TYPE_AAAA}}};
constexpr std::array<code_name, 3> CLASS_NAMES{{{"IN", 1}, {"CH", 3}, {"HS", 4}}};

// Folds ASCII letters only, so the result does not depend on the locale; all other bytes must
// match exactly.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// A decimal number within [0, max]; false for anything else.
bool parse_number(std::string_view text, unsigned long long max, unsigned long long &out) {
    // The largest 64-bit number has 20 digits, so longer text is refused even when it is only
    // leading zeros.
    if (text.empty() || text.size() > 20) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so out is at most max before the next multiplication and
        // cannot wrap for the 32-bit and smaller limits used here. With max 65535, "70000" passes
        // at 7000 and fails at the fifth digit. On failure out holds a partial value, so callers
        // read it only after true.
        if (out > max) return false;
    }
    return true;
}

// A mnemonic from the table or PREFIXn (TYPE65, CLASS3).
bool parse_code(std::string_view text, const code_name *table, std::size_t n,
                std::string_view prefix, std::uint16_t &out) {
    for (std::size_t i = 0; i < n; ++i)
        if (same_text(text, table[i].name)) {
            out = table[i].code;
            return true;
        }
    unsigned long long v = 0;
    // The text must be longer than the prefix, so a bare "TYPE" is no match. "TYPE65" leaves "65"
    // for parse_number, and its 0xFFFF limit makes the cast below lossless.
    if (text.size() > prefix.size() && same_text(text.substr(0, prefix.size()), prefix) &&
        parse_number(text.substr(prefix.size()), 0xFFFF, v)) {
        out = static_cast<std::uint16_t>(v);
        return true;
    }
    return false;
}

// Appends to out instead of replacing it, which lets parse_rdata gather one value from several
// tokens. Empty text succeeds and adds nothing; after a failure out may already hold the bytes
// before the bad digit.
bool parse_hex(std::string_view text, bytes &out) {
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "1f" gives 1 * 16 + 15 = 31.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Blank-separated tokens; "..." keeps blanks (\" and \\ inside); # at a token start
// ends the line.
bool tokenize(const std::string &line, std::vector<std::string> &out) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // Seen only where a token would begin, so a # inside a bare word such as a#b stays part of
        // it.
        if (line[i] == '#') break;
        std::string token;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // The character after a backslash is taken as it is, whichever it is, so an
                // escaped quote does not end the token.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                token.push_back(line[i]);
            }
            // Running off the end means that no closing quote was found; parse_scenario turns this
            // into its own message.
            if (i >= line.size()) return false;
            // Steps over the closing quote. Text directly behind it starts a new token, and ""
            // yields an empty token, not none.
            ++i;
        } else {
            // Quotes and backslashes have no special meaning in a bare token. That is how \#
            // reaches parse_rdata as two characters and does not start a comment.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                token.push_back(line[i++]);
        }
        out.push_back(token);
    }
    return true;
}

rdata_part fixed_part(bytes b) { return rdata_part{false, std::move(b), {}}; }

// Adds a part only when the name parses; the flag true marks it as a name, where fixed_part marks
// raw bytes with false.
bool name_part(const std::string &text, std::vector<rdata_part> &out) {
    auto name = parse_name(text);
    if (!name) return false;
    out.push_back(rdata_part{true, {}, *name});
    return true;
}

// Most significant byte first, as DNS wants its numbers: v = 10 with size 2 shifts by 8 and then
// 0, giving 00 0A.
void put_be(bytes &out, unsigned long long v, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// DATA of a record line, from token `at` on.
const char *parse_rdata(const std::vector<std::string> &t, std::size_t at, record &rr) {
    const std::size_t n = t.size() - at;
    // Tested before the switch on the type, so the generic form works for known types as well as
    // for unknown ones.
    if (n >= 1 && t[at] == "\\#") {
        unsigned long long length = 0;
        if (n < 2 || !parse_number(t[at + 1], 0xFFFF, length)) return "\\# wants a length";
        bytes data;
        // The hex may be spread over several tokens, each holding whole bytes. The announced
        // length is compared with the total, so \# 4 0a00 0001 is accepted and \# 0 needs no hex
        // at all.
        for (std::size_t i = at + 2; i < t.size(); ++i)
            if (!parse_hex(t[i], data)) return "bad hex in rdata";
        if (data.size() != length) return "rdata length does not match its hex";
        rr.rdata.push_back(fixed_part(data));
        return nullptr;
    }
    bytes fixed;
    unsigned long long v = 0;
    switch (rr.type) {
    case TYPE_A:
        // The parser writes through a bare pointer, so the buffer needs its full size first. The
        // count test comes before t[at] is read, because there may be no such token.
        fixed.resize(4);
        if (n != 1 || !parse_ipv4(t[at], fixed.data())) return "bad IPv4 address";
        break;
    case TYPE_AAAA:
        fixed.resize(16);
        if (n != 1 || !parse_ipv6(t[at], fixed.data())) return "bad IPv6 address";
        break;
    case TYPE_CNAME:
    case TYPE_NS:
    case TYPE_PTR:
        if (n != 1 || !name_part(t[at], rr.rdata)) return "wants one name";
        // The name is already in rr.rdata and there are no fixed bytes to append, so this skips
        // the common ending below.
        return nullptr;
    case TYPE_MX:
        if (n != 2 || !parse_number(t[at], 0xFFFF, v)) return "MX wants preference and name";
        put_be(fixed, v, 2);
        // Parts are kept in wire order, so the preference has to be added before the name.
        rr.rdata.push_back(fixed_part(fixed));
        if (!name_part(t[at + 1], rr.rdata)) return "bad MX name";
        return nullptr;
    case TYPE_TXT:
        if (n == 0) return "TXT wants at least one string";
        for (std::size_t i = at; i < t.size(); ++i) {
            if (t[i].size() > MAX_TXT_STRING) return "TXT string over 255 bytes";
            // Length byte first, then the text: abc becomes 03 61 62 63, and an empty quoted
            // string becomes a single 00.
            fixed.push_back(static_cast<std::uint8_t>(t[i].size()));
            fixed.insert(fixed.end(), t[i].begin(), t[i].end());
        }
        break;
    case TYPE_SOA:
        // The two calls run left to right and add mname before rname; the five numbers follow as
        // one part of 20 bytes.
        if (n != 2 + SOA_NUMBERS || !name_part(t[at], rr.rdata) || !name_part(t[at + 1], rr.rdata))
            return "SOA wants mname rname serial refresh retry expire minimum";
        for (std::size_t i = at + 2; i < t.size(); ++i) {
            if (!parse_number(t[i], 0xFFFFFFFF, v)) return "bad SOA number";
            put_be(fixed, v, 4);
        }
        break;
    default:
        return "this type needs \\# LENGTH HEX";
    }
    rr.rdata.push_back(fixed_part(fixed));
    return nullptr;
}

// The record is built in a local and joins the scenario only once the whole line has parsed.
const char *parse_record(const std::vector<std::string> &t, scenario &s) {
    if (t.size() < 3) return "record wants NAME [TTL] [CLASS] TYPE DATA";
    record rr;
    auto owner = parse_name(t[1]);
    if (!owner) return "bad owner name";
    rr.owner = *owner;
    rr.ttl = DEFAULT_TTL;
    std::size_t at = 2;
    bool have_ttl = false, have_class = false;
    // TTL and class are both optional and may come in either order, each once. For "IN 60 A" the
    // first pass takes IN, the second takes 60, and at then stands on A. A pass that matches
    // nothing leaves at where it is. A bare number is tried as a TTL first; a numeric class is
    // written CLASSn.
    for (int k = 0; k < 2 && at < t.size(); ++k) {
        unsigned long long v = 0;
        if (!have_ttl && parse_number(t[at], 0xFFFFFFFF, v)) {
            rr.ttl = static_cast<std::uint32_t>(v);
            have_ttl = true;
            ++at;
        } else if (!have_class &&
                   parse_code(t[at], CLASS_NAMES.data(), CLASS_NAMES.size(), "CLASS", rr.rclass)) {
            have_class = true;
            ++at;
        }
    }
    // The loop above may have used up the last token, so at is checked before it is read.
    if (at >= t.size() || !parse_code(t[at], TYPE_NAMES.data(), TYPE_NAMES.size(), "TYPE", rr.type))
        return "bad or missing type";
    if (const char *why = parse_rdata(t, at + 1, rr)) return why;
    s.records.push_back(rr);
    return nullptr;
}

// One item of a rule: a modifier or a step. `repeat:N` is noted in repeat_at/repeat_count
// (the index of the step it comes before) and expanded once the line is read.
const char *parse_item(const std::string &item, bool udp, rule &r, int &repeat_at,
                       int &repeat_count) {
    // An equals sign anywhere makes the item a modifier, so this comes before the steps are looked
    // at. When a modifier is given twice, the later value overwrites the earlier one.
    auto eq = item.find('=');
    if (eq != std::string::npos) {
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        unsigned long long v = 0;
        if (key == "aa" || key == "ra") {
            if (value != "0" && value != "1") return "aa and ra take 0 or 1";
            (key == "aa" ? r.mods.aa : r.mods.ra) = value == "1";
        } else if (key == "rcode") {
            // The header's response code field is four bits wide, hence 15 as the limit.
            if (!parse_number(value, 15, v)) return "rcode takes 0-15";
            r.mods.rcode = static_cast<int>(v);
        } else if (key == "qname") {
            r.mods.qname = parse_name(value);
            if (!r.mods.qname) return "bad qname";
        } else {
            return "unknown modifier";
        }
        return nullptr;
    }
    // Of these words, silent changes nothing in the rule here; parse_rule looks for it itself.
    if (item == "noquestion")
        r.mods.no_question = true;
    else if (item == "empty")
        r.mods.empty = true;
    else if (item == "big")
        r.mods.big = true;
    else if (item == "silent") {
    } else if (item.rfind("repeat:", 0) == 0) {
        unsigned long long v = 0;
        // parse_rule starts repeat_at at -1, so a value from 0 up means that a repeat was already
        // read.
        if (repeat_at >= 0) return "one repeat per rule";
        if (!parse_number(item.substr(7), MAX_REPEAT, v) || v == 0) return "repeat takes 1-1000";
        // The index the next step will get, which is where the repeated part begins.
        repeat_at = static_cast<int>(r.steps.size());
        repeat_count = static_cast<int>(v);
    } else {
        auto colon = item.find(':');
        // Without a colon the position is npos, and substr then returns the whole item.
        std::string word = item.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
        struct word_kind {
            std::string_view word;
            step_kind kind;
            int transports; // 1 udp, 2 tcp, 3 both
            bool takes_arg;
        };
        static constexpr std::array<word_kind, 13> STEPS{{
            {"answer", step_kind::answer, 3, false},
            {"stale", step_kind::stale, 3, false},
            {"tc", step_kind::tc, 3, false},
            {"raw", step_kind::raw, 3, true},
            {"bytes", step_kind::raw_exact, 3, true},
            {"delay", step_kind::delay, 3, true},
            {"spoof-addr", step_kind::spoof_addr, 1, false},
            {"spoof-port", step_kind::spoof_port, 1, false},
            {"short", step_kind::short_message, 2, false},
            {"overlong", step_kind::overlong, 2, true},
            {"reset", step_kind::reset, 2, false},
            {"close", step_kind::close, 2, false},
            {"trickle", step_kind::trickle, 2, true},
        }};
        const word_kind *found = nullptr;
        for (const auto &w : STEPS)
            if (w.word == word) found = &w;
        if (found == nullptr) return "unknown step or modifier";
        // The transports are bits: spoof-addr has 1, a tcp rule tests 2, and 1 & 2 = 0 refuses it.
        if ((found->transports & (udp ? 1 : 2)) == 0) return "step not for this transport";
        // Compares the presence of the colon, not of text behind it. So "answer:" is refused here,
        // while "bytes:" passes and becomes an empty message.
        if (found->takes_arg != (colon != std::string::npos)) return "step argument wrong";
        step st{found->kind, {}, 0};
        unsigned long long v = 0;
        if (st.kind == step_kind::raw || st.kind == step_kind::raw_exact) {
            // bytes: alone is an empty message (a datagram of 0 bytes).
            if ((arg.empty() && st.kind == step_kind::raw) || !parse_hex(arg, st.data))
                return "bad hex";
        } else if (st.kind == step_kind::delay || st.kind == step_kind::trickle) {
            if (!parse_number(arg, MAX_DELAY_MS, v)) return "delay and trickle take 0-10000 ms";
            st.value = static_cast<int>(v);
        } else if (st.kind == step_kind::overlong) {
            // Zero is refused because the frame would then announce its true length.
            if (!parse_number(arg, 0xFFFF, v) || v == 0) return "overlong takes 1-65535";
            st.value = static_cast<int>(v);
        }
        r.steps.push_back(st);
    }
    return nullptr;
}

const char *parse_rule(const std::vector<std::string> &t, scenario &s) {
    if (t.size() < 2) return "rule wants K and items";
    const bool udp = t[0] == "udp";
    rule_line line;
    unsigned long long a = 0, b = 0;
    // Only looked at in the number branch below, so a hyphen inside name=NAME does no harm.
    auto dash = t[1].find('-');
    if (t[1] == "*") {
        line.any = true;
    } else if (t[1].rfind("name=", 0) == 0) {
        line.name = parse_name(t[1].substr(5));
        if (!line.name) return "bad name in name=";
    } else if (dash == std::string::npos ? parse_number(t[1], INT_MAX, a) && (b = a, true)
                                         : parse_number(t[1].substr(0, dash), INT_MAX, a) &&
                                               parse_number(t[1].substr(dash + 1), INT_MAX, b)) {
        if (a == 0 || b < a) return "query numbers count from 1, ranges go up";
        line.first = static_cast<int>(a);
        line.last = static_cast<int>(b);
    } else {
        return "K is N, N-M, * or name=NAME";
    }
    // Matters only for a line without steps: it keeps the list empty, so the query is counted and
    // recorded but gets no reply.
    bool silent = false;
    int repeat_at = -1, repeat_count = 0;
    for (std::size_t i = 2; i < t.size(); ++i) {
        if (const char *why = parse_item(t[i], udp, line.what, repeat_at, repeat_count)) return why;
        silent = silent || t[i] == "silent";
    }
    if (repeat_at >= 0) {
        std::vector<step> &steps = line.what.steps;
        if (repeat_at == static_cast<int>(steps.size())) return "repeat wants steps after it";
        // A separate copy is needed, since inserting a vector's own elements into itself is not
        // allowed and growth would invalidate the iterators. One pass is already in place, so
        // repeat_count - 1 are added: "answer repeat:3 delay:10 tc" becomes answer plus three
        // times delay and tc, 7 steps.
        const std::vector<step> body(steps.begin() + repeat_at, steps.end());
        for (int k = 1; k < repeat_count; ++k)
            steps.insert(steps.end(), body.begin(), body.end());
    }
    // Modifiers alone shape the plain answer.
    if (line.what.steps.empty() && !silent) line.what.steps.push_back({step_kind::answer, {}, 0});
    (udp ? s.udp : s.tcp).push_back(line);
    return nullptr;
}

// With several listen lines the last one wins.
const char *parse_listen(const std::vector<std::string> &t, scenario &s) {
    if (t.size() != 2) return "listen wants one word";
    if (t[1] == "serve")
        s.listener = listener_mode::serve;
    else if (t[1] == "full")
        s.listener = listener_mode::full;
    else if (t[1] == "noread")
        s.listener = listener_mode::no_read;
    else if (t[1] == "none")
        s.listener = listener_mode::none;
    else
        return "listen takes serve, full, noread or none";
    return nullptr;
}

} // namespace

// Stops at the first bad line and sets error only then; on success error is left as it was.
std::optional<scenario> parse_scenario(const std::string &text, std::string &error) {
    scenario s;
    std::size_t start = 0;
    // The <= lets a last line without a newline, or an empty text, go through the same path. For
    // "a\nb", of size 3, start is 0, then 2, then 4, which ends the loop.
    for (int number = 1; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> tokens;
        const char *why = nullptr;
        if (!tokenize(text.substr(start, end - start), tokens))
            why = "unclosed quote";
        else if (tokens.empty())
            why = nullptr;
        else if (tokens[0] == "record")
            why = parse_record(tokens, s);
        else if (tokens[0] == "udp" || tokens[0] == "tcp")
            why = parse_rule(tokens, s);
        else if (tokens[0] == "listen")
            why = parse_listen(tokens, s);
        else
            why = "a line starts with record, udp, tcp or listen";
        if (why != nullptr) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
        start = end + 1;
    }
    return s;
}

// Searches from the last line back, so later lines override earlier ones: after "1-3" and then
// "2", query 2 gets the second rule and query 1 the first. Name and number matches return at once,
// while the last * line is only a fallback. The result refers into lines, which must stay
// unchanged while it is used.
const rule &rule_for(const std::vector<rule_line> &lines, int k, const dname *qname) {
    // Static, because a reference to it is returned.
    static const rule plain_answer{{step{step_kind::answer, {}, 0}}, {}};
    const rule *any = nullptr;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->name) {
            // A query that could not be decoded comes with a null qname and matches no name line.
            // Such lines carry no number range, so they skip the tests below.
            if (qname != nullptr && same_name(*it->name, *qname)) return it->what;
            continue;
        }
        if (!it->any && k >= it->first && k <= it->last) return it->what;
        if (it->any && any == nullptr) any = &it->what;
    }
    return any != nullptr ? *any : plain_answer;
}

} // namespace dnsserver
