// A small writer of DNS messages for the answer-parser tests, with its own name encoder
// (plain labels, no compression), so no fixture depends on the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace answer_builder {

using bytes = std::vector<std::uint8_t>;

constexpr int TYPE_A = 1;
constexpr int TYPE_CNAME = 5;
constexpr int TYPE_AAAA = 28;
constexpr int CLASS_IN = 1;
constexpr int CLASS_CHAOS = 3;

inline bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline bytes u16(int v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

// "a.b" as labels 1 'a' 1 'b' 0; "" is the root.
inline bytes name(std::string_view text) {
    bytes out;
    while (!text.empty()) {
        std::size_t dot = text.find('.');
        std::string_view label = text.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    out.push_back(0);
    return out;
}

// ID 0x1234, QR RD RA set, RCODE 0; NSCOUNT and ARCOUNT 0.
inline bytes header(int qdcount, int ancount) {
    return cat({u16(0x1234), {0x81, 0x80}, u16(qdcount), u16(ancount), u16(0), u16(0)});
}

inline bytes question(std::string_view qname, int qtype = TYPE_A) {
    return cat({name(qname), u16(qtype), u16(CLASS_IN)});
}

// TTL 300.
inline bytes rr(std::string_view owner, int type, const bytes &rdata, int rclass = CLASS_IN) {
    return cat({name(owner),
                u16(type),
                u16(rclass),
                {0, 0, 1, 0x2C},
                u16(static_cast<int>(rdata.size())),
                rdata});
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
inline bytes reply(std::string_view qname, const std::vector<bytes> &answers, int qtype = TYPE_A) {
    bytes out = cat({header(1, static_cast<int>(answers.size())), question(qname, qtype)});
    for (const bytes &r : answers)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A name of exactly `length` characters (9 to 71): one label of 'a's and ".example".
inline std::string name_of_length(int length) {
    return std::string(static_cast<std::size_t>(length) - 8, 'a') + ".example";
}

} // namespace answer_builder
