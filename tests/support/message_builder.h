// The one writer of DNS messages for the tests and benchmarks, with its own name encoder
// (plain labels; a pointer only where a caller places one), so no fixture depends on the
// code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace message_builder {

using bytes = std::vector<std::uint8_t>;

constexpr int TYPE_A = 1;
constexpr int TYPE_CNAME = 5;
constexpr int TYPE_AAAA = 28;
constexpr int CLASS_IN = 1;
constexpr int CLASS_CHAOS = 3;
constexpr int FLAGS_REPLY = 0x8180;     // QR RD RA, RCODE 0
constexpr int FLAGS_AUTHORITY = 0x8580; // and AA
constexpr int TTL = 300;
constexpr int QUESTION_AT = 12; // where the first question's name starts

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline bytes u16(int v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

inline bytes u32(std::uint32_t v) {
    return cat({u16(static_cast<int>(v >> 16)), u16(static_cast<int>(v & 0xFFFF))});
}

// "a.b" as labels 1 'a' 1 'b', with no final zero: a name goes on after them.
inline bytes labels(std::string_view text) {
    bytes out;
    while (!text.empty()) {
        std::size_t dot = text.find('.');
        std::string_view label = text.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return out;
}

// "a.b" as labels 1 'a' 1 'b' 0; "" is the root.
inline bytes name(std::string_view text) { return cat({labels(text), {0}}); }

// A compression pointer to `offset`.
inline bytes pointer(int offset) { return u16(0xC000 | offset); }

// ID 0x1234; NSCOUNT and ARCOUNT as given.
inline bytes header(int qdcount, int ancount, int flags = FLAGS_REPLY, int nscount = 0,
                    int arcount = 0) {
    return cat({u16(0x1234), u16(flags), u16(qdcount), u16(ancount), u16(nscount), u16(arcount)});
}

inline bytes question(std::string_view qname, int qtype = TYPE_A, int qclass = CLASS_IN) {
    return cat({name(qname), u16(qtype), u16(qclass)});
}

// A record with its owner already in wire form (a name, or a pointer).
inline bytes record(const bytes &owner, int type, const bytes &rdata, int rclass = CLASS_IN,
                    std::uint32_t ttl = TTL) {
    return cat(
        {owner, u16(type), u16(rclass), u32(ttl), u16(static_cast<int>(rdata.size())), rdata});
}

inline bytes rr(std::string_view owner, int type, const bytes &rdata, int rclass = CLASS_IN) {
    return record(name(owner), type, rdata, rclass);
}

inline bytes a(std::string_view owner, std::uint8_t last) {
    return rr(owner, TYPE_A, {192, 0, 2, last});
}

inline bytes aaaa(std::string_view owner, std::uint8_t last) {
    return rr(owner, TYPE_AAAA, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last});
}

inline bytes cname(std::string_view owner, std::string_view target) {
    return rr(owner, TYPE_CNAME, name(target));
}

// A reply with one question for qname and the given answer records.
inline bytes reply(std::string_view qname, const std::vector<bytes> &answers, int qtype = TYPE_A,
                   int flags = FLAGS_REPLY) {
    bytes out = cat({header(1, static_cast<int>(answers.size()), flags), question(qname, qtype)});
    for (const bytes &r : answers)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A name of exactly `length` characters (9 to 71): one label of 'a's and ".example".
inline std::string name_of_length(int length) {
    return std::string(static_cast<std::size_t>(length) - 8, 'a') + ".example";
}

} // namespace message_builder
