// Record types: number, mnemonic and the layout of their data, in one table. The lookup's
// type constants, the mnemonics, the record printer and the command all read it; no type
// number is written anywhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace dnsstub {

// How a type's record data is printed (debug/print_rdata.cpp); `none` prints "?N?".
enum class rdata_layout : std::uint8_t {
    none,
    address,      // A: four bytes, or with a protocol and a port
    name,         // one domain name
    two_names,    // MINFO, RP
    soa,          // two names and five counters
    wks,          // address, protocol, service bitmap
    strings,      // one or two character strings (HINFO, ISDN)
    preference,   // a 16-bit preference and a name (MX, AFSDB, RT)
    preference_2, // a 16-bit preference and two names (PX)
    txt,          // character strings to the end of the data
    x25,          // one character string
    nsap,         // hex bytes
    sig,          // fixed fields, the signer's name, a base64 signature
    key,          // flags, protocol, algorithm, a base64 key
    aaaa,         // sixteen bytes
    loc,          // version 0 position
    srv,          // priority, weight, port and a name
    naptr,        // order, preference, three strings and a name
    uinfo,        // text up to a zero byte
    id,           // a 32-bit number (UID, GID)
};

struct rr_descriptor {
    int type;
    const char *mnemonic;
    rdata_layout layout;
};

// In the order the mnemonic table always had; a number stands in one row only.
inline constexpr rr_descriptor RR_TYPES[] = {
    {1, "A", rdata_layout::address},      {2, "NS", rdata_layout::name},
    {3, "MD", rdata_layout::none},        {4, "MF", rdata_layout::none},
    {5, "CNAME", rdata_layout::name},     {6, "SOA", rdata_layout::soa},
    {7, "MB", rdata_layout::name},        {8, "MG", rdata_layout::name},
    {9, "MR", rdata_layout::name},        {10, "NULL", rdata_layout::none},
    {11, "WKS", rdata_layout::wks},       {12, "PTR", rdata_layout::name},
    {13, "HINFO", rdata_layout::strings}, {14, "MINFO", rdata_layout::two_names},
    {15, "MX", rdata_layout::preference}, {16, "TXT", rdata_layout::txt},
    {17, "RP", rdata_layout::two_names},  {18, "AFSDB", rdata_layout::preference},
    {19, "X25", rdata_layout::x25},       {20, "ISDN", rdata_layout::strings},
    {21, "RT", rdata_layout::preference}, {22, "NSAP", rdata_layout::nsap},
    {23, "NSAP_PTR", rdata_layout::none}, {24, "SIG", rdata_layout::sig},
    {25, "KEY", rdata_layout::key},       {26, "PX", rdata_layout::preference_2},
    {27, "GPOS", rdata_layout::none},     {28, "AAAA", rdata_layout::aaaa},
    {29, "LOC", rdata_layout::loc},       {30, "NXT", rdata_layout::none},
    {31, "EID", rdata_layout::none},      {32, "NIMLOC", rdata_layout::none},
    {33, "SRV", rdata_layout::srv},       {34, "ATMA", rdata_layout::none},
    {251, "IXFR", rdata_layout::none},    {252, "AXFR", rdata_layout::none},
    {253, "MAILB", rdata_layout::none},   {254, "MAILA", rdata_layout::none},
    {100, "UINFO", rdata_layout::uinfo},  {101, "UID", rdata_layout::id},
    {102, "GID", rdata_layout::id},       {35, "NAPTR", rdata_layout::naptr},
    {255, "ANY", rdata_layout::none},
};

// The row of `type`, or null.
constexpr const rr_descriptor *rr_find(int type) {
    for (const rr_descriptor &row : RR_TYPES)
        if (row.type == type) return &row;
    return nullptr;
}

namespace rr_detail {
// Not constexpr: a mnemonic without a row stops the build where it is named.
int no_such_type();
} // namespace rr_detail

// The number of a mnemonic of the table, at compile time.
consteval int rr_type(std::string_view mnemonic) {
    for (const rr_descriptor &row : RR_TYPES)
        if (mnemonic == row.mnemonic) return row.type;
    return rr_detail::no_such_type();
}

constexpr int TYPE_A = rr_type("A");
constexpr int TYPE_CNAME = rr_type("CNAME");
constexpr int TYPE_HINFO = rr_type("HINFO");
constexpr int TYPE_AAAA = rr_type("AAAA");

} // namespace dnsstub
