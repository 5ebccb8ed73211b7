// Names, address text and the DNS messages of the scripted server.
#include "dnsserver.h"

#include <cstdio>

namespace dnsserver {

namespace {

// The top two bits of a length byte. As a mask it tells a pointer from a label, and as a high byte
// it turns an offset into one: offset 12 is written as C0 0C.
constexpr std::uint8_t POINTER_MARK = 0xC0;
// A pointer has 14 bits for its offset, so a name written beyond this point can't be pointed to.
constexpr std::size_t MAX_POINTER_TARGET = 0x3FFF;
constexpr int MAX_POINTER_HOPS = 16;
// Bounds the walk in lookup when CNAMEs form a loop. Step 0 is the queried name itself, so at most
// nine CNAME records are collected.
constexpr int MAX_CNAME_STEPS = 8;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::size_t wire_length(const dname &name) {
    std::size_t n = 1;
    for (const auto &label : name)
        n += 1 + label.size();
    return n;
}

void put16(bytes &out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(bytes &out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

unsigned get16(const std::uint8_t *p) { return (unsigned{p[0]} << 8) | p[1]; }

// Compares the labels of a from index `from` on with the whole of b, ignoring ASCII case. `from`
// must not exceed a.size(), or the unsigned subtraction wraps.
bool same_suffix(const dname &a, std::size_t from, const dname &b) {
    if (a.size() - from != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const auto &x = a[from + i];
        const auto &y = b[i];
        if (x.size() != y.size()) return false;
        for (std::size_t j = 0; j < x.size(); ++j)
            if (lower(x[j]) != lower(y[j])) return false;
    }
    return true;
}

// Writes names with compression against every suffix written before.
class name_writer {
  public:
    // Offsets are taken from out.size(), so `out` must hold the message from its first header
    // byte, and must outlive the writer.
    explicit name_writer(bytes &out) : out_(out) {}

    void write(const dname &name) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            for (const auto &[suffix, offset] : written_) {
                if (same_suffix(name, i, suffix)) {
                    // A pointer ends the name, so no zero byte follows it.
                    put16(out_, (unsigned{POINTER_MARK} << 8) | offset);
                    return;
                }
            }
            // Recorded before the label goes out, while the buffer size is still the offset of its
            // length byte.
            if (out_.size() <= MAX_POINTER_TARGET)
                written_.push_back(
                    {dname(name.begin() + static_cast<long>(i), name.end()), out_.size()});
            out_.push_back(static_cast<std::uint8_t>(name[i].size()));
            out_.insert(out_.end(), name[i].begin(), name[i].end());
        }
        out_.push_back(0);
    }

  private:
    bytes &out_;
    std::vector<std::pair<dname, std::size_t>> written_;
};

// `names` must be writing into this same `out`, otherwise the length patched in below would not
// cover the names.
void write_record(bytes &out, name_writer &names, const record &rr) {
    names.write(rr.owner);
    put16(out, rr.type);
    put16(out, rr.rclass);
    put32(out, rr.ttl);
    // The data length is known only after its names have been compressed, so a zero holds the
    // place until then.
    std::size_t length_at = out.size();
    put16(out, 0);
    for (const auto &part : rr.rdata) {
        if (part.is_name)
            names.write(part.name);
        else
            out.insert(out.end(), part.fixed.begin(), part.fixed.end());
    }
    std::size_t length = out.size() - length_at - 2;
    out[length_at] = static_cast<std::uint8_t>(length >> 8);
    out[length_at + 1] = static_cast<std::uint8_t>(length);
}

// The answer records for (name, type, class), following CNAMEs through the table.
// Sets `known` when the first name has any record at all.
std::vector<const record *> lookup(const scenario &table, const query_info &q, bool &known) {
    // The result points into table.records, so the table must stay unchanged while it is used.
    std::vector<const record *> found;
    dname name = q.qname;
    known = false;
    for (int step = 0; step <= MAX_CNAME_STEPS; ++step) {
        const record *cname = nullptr;
        bool any = false;
        bool matched = false;
        for (const auto &rr : table.records) {
            if (!same_name(rr.owner, name) || rr.rclass != q.qclass) continue;
            any = true;
            if (rr.type == q.qtype) {
                found.push_back(&rr);
                matched = true;
            } else if (rr.type == TYPE_CNAME && cname == nullptr)
                cname = &rr;
        }
        if (step == 0) known = any;
        // Stops when the CNAME itself was asked for, when there is none to follow, or when the
        // wanted type was found here. An A query for a name with only a CNAME collects that
        // record, then goes on with its target.
        if (q.qtype == TYPE_CNAME || cname == nullptr || matched) break;
        found.push_back(cname);
        // Needs a CNAME record whose first data part is the target name.
        name = cname->rdata.front().name;
    }
    return found;
}

} // namespace

std::optional<dname> parse_name(const std::string &text) {
    dname out;
    if (text == ".") return out;
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            // Rejects a leading dot and two dots in a row. One final dot passes, because the label
            // before it has already been stored.
            if (label.empty()) return std::nullopt;
            out.push_back(label);
            label.clear();
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            // Three digits give a byte value, so \046 puts a dot inside the label instead of
            // ending it. With fewer digits the next character is taken literally.
            if (i + 3 < text.size() && is_digit(text[i + 1]) && is_digit(text[i + 2]) &&
                is_digit(text[i + 3])) {
                int v = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
                if (v > 255) return std::nullopt;
                c = static_cast<char>(v);
                i += 3;
            } else {
                c = text[++i];
            }
        }
        label.push_back(c);
        if (label.size() > MAX_LABEL) return std::nullopt;
    }
    if (!label.empty()) out.push_back(label);
    // Empty text has no labels and fails here; the root has to be written as a single dot.
    if (out.empty() || wire_length(out) > MAX_NAME_WIRE) return std::nullopt;
    return out;
}

std::string name_text(const dname &name) {
    if (name.empty()) return ".";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i > 0) out.push_back('.');
        for (char c : name[i]) {
            // Through unsigned char, bytes from 0x80 up compare as 128 to 255 and print as three
            // digits, not as negative numbers.
            auto u = static_cast<unsigned char>(c);
            if (u <= ' ' || u >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03u", u);
                out += buf;
            } else {
                if (c == '.' || c == '\\') out.push_back('\\');
                out.push_back(c);
            }
        }
    }
    return out;
}

bool same_name(const dname &a, const dname &b) { return same_suffix(a, 0, b); }

bool parse_ipv4(const std::string &text, std::uint8_t out[4]) {
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        unsigned v = 0;
        std::size_t digits = 0;
        // Reads up to four digits so that an overlong part is seen and rejected, while v stays at
        // 9999 or less.
        while (i < text.size() && is_digit(text[i]) && digits < 4) {
            v = v * 10 + static_cast<unsigned>(text[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        if (digits > 1 && text[i - digits] == '0') return false; // no octal look-alikes
        out[part++] = static_cast<std::uint8_t>(v);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

// Groups before the :: collect in head, those after it in tail, and tail is then aligned to the
// end. 2001:db8::1 gives head 20 01 0d b8 and tail 00 01, which lands in the last two bytes. `out`
// is written only on success.
bool parse_ipv6(const std::string &text, std::uint8_t out[16]) {
    std::uint8_t head[16] = {};
    std::uint8_t tail[16] = {};
    std::size_t head_n = 0, tail_n = 0;
    bool gap = false;
    std::size_t i = 0;
    if (text.rfind("::", 0) == 0) {
        gap = true;
        i = 2;
    }
    while (i < text.size()) {
        std::uint8_t *dst = gap ? tail : head;
        std::size_t &n = gap ? tail_n : head_n;
        std::size_t dot = text.find('.', i);
        std::size_t colon = text.find(':', i);
        // A dot before the next colon means a dotted quad starts here. parse_ipv4 gets all the
        // remaining text, so the quad must be last.
        if (dot != std::string::npos && (colon == std::string::npos || dot < colon)) {
            if (head_n + tail_n + 4 > 16 || !parse_ipv4(text.substr(i), dst + n)) return false;
            n += 4;
            i = text.size();
            break;
        }
        unsigned v = 0;
        std::size_t digits = 0;
        while (i < text.size() && hex_value(text[i]) >= 0 && digits < 5) {
            v = v * 16 + static_cast<unsigned>(hex_value(text[i++]));
            ++digits;
        }
        if (digits == 0 || digits > 4 || head_n + tail_n + 2 > 16) return false;
        dst[n++] = static_cast<std::uint8_t>(v >> 8);
        dst[n++] = static_cast<std::uint8_t>(v);
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (gap) return false;
            gap = true;
            ++i;
        } else if (i == text.size()) {
            // A single colon at the end has no group after it.
            return false;
        }
    }
    // A :: must stand for at least one zero group, leaving 14 bytes at most; without it all 16
    // must be given.
    if (gap ? head_n + tail_n > 14 : head_n != 16) return false;
    for (std::size_t k = 0; k < 16; ++k)
        out[k] = 0;
    for (std::size_t k = 0; k < head_n; ++k)
        out[k] = head[k];
    for (std::size_t k = 0; k < tail_n; ++k)
        out[16 - tail_n + k] = tail[k];
    return true;
}

// Every early return leaves decoded false but keeps what was read so far, so even a two-byte
// message yields its id.
query_info decode_query(const std::uint8_t *msg, std::size_t size) {
    query_info q;
    if (size >= 2) q.id = static_cast<std::uint16_t>(get16(msg));
    if (size < HEADER_SIZE) return q;
    q.flags = msg[2];
    if (get16(msg + 4) == 0) return q;
    std::size_t at = HEADER_SIZE;
    std::size_t end_of_name = 0; // where the question goes on after its name
    std::size_t wire = 1;
    int hops = 0;
    while (true) {
        if (at >= size) return q;
        std::uint8_t len = msg[at];
        if ((len & POINTER_MARK) == POINTER_MARK) {
            if (at + 1 >= size || ++hops > MAX_POINTER_HOPS) return q;
            // The question continues after the first pointer met; later ones lie elsewhere in the
            // message.
            if (end_of_name == 0) end_of_name = at + 2;
            // The target is checked against size at the top of the loop, and the hop count ends a
            // pointer loop.
            at = ((len & 0x3Fu) << 8) | msg[at + 1];
            continue;
        }
        if (len > MAX_LABEL) return q;
        if (len == 0) break;
        if (at + 1 + len > size || (wire += 1 + len) > MAX_NAME_WIRE) return q;
        q.qname.emplace_back(reinterpret_cast<const char *>(msg + at + 1), len);
        at += 1 + len;
    }
    if (end_of_name == 0) end_of_name = at + 1;
    if (end_of_name + 4 > size) return q;
    q.qtype = static_cast<std::uint16_t>(get16(msg + end_of_name));
    q.qclass = static_cast<std::uint16_t>(get16(msg + end_of_name + 2));
    q.decoded = true;
    return q;
}

bytes build_reply(const query_info &query, const scenario &table, const modifiers &mods,
                  bool truncated) {
    bytes out;
    put16(out, query.id);
    const bool with_question = query.decoded && !mods.no_question;
    std::vector<const record *> answers;
    // Stands for a query that could not be decoded, unless mods.rcode overrides it.
    int rcode = RCODE_FORMERR;
    if (query.decoded) {
        bool known = false;
        answers = lookup(table, query, known);
        rcode = known ? 0 : RCODE_NXDOMAIN;
    }
    if (mods.rcode >= 0) rcode = mods.rcode;
    // Drops the records but keeps the rcode, so a known name still answers 0.
    if (mods.empty || truncated) answers.clear();
    // QR, the query's opcode and RD, then AA and TC as asked.
    std::uint8_t flags2 = static_cast<std::uint8_t>(0x80 | (query.flags & 0x79));
    if (mods.aa) flags2 |= 0x04;
    if (truncated) flags2 |= 0x02;
    out.push_back(flags2);
    out.push_back(static_cast<std::uint8_t>((mods.ra ? 0x80 : 0) | (rcode & 0x0F)));
    put16(out, with_question ? 1 : 0);
    put16(out, static_cast<unsigned>(answers.size()));
    put16(out, 0);
    put16(out, 0);
    // Created once the 12 header bytes are in place, so the first name is recorded at offset 12.
    name_writer names(out);
    if (with_question) {
        // A replacement name changes only the question; the answers were already looked up for the
        // name in the query.
        names.write(mods.qname ? *mods.qname : query.qname);
        put16(out, query.qtype);
        put16(out, query.qclass);
    }
    for (const record *rr : answers)
        write_record(out, names, *rr);
    return out;
}

} // namespace dnsserver
