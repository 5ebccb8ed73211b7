// Type and class mnemonics: two constant tables searched in order, and one buffer per
// thread for the decimal text of a number without a row.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "frame/frame.h"

#include <cstdio>

namespace dnsstub {

constexpr mnemonic_row type_mnemonics[TYPE_MNEMONIC_ROWS + 1] = {
    {1, "A"},       {2, "NS"},      {3, "MD"},      {4, "MF"},    {5, "CNAME"},     {6, "SOA"},
    {7, "MB"},      {8, "MG"},      {9, "MR"},      {10, "NULL"}, {11, "WKS"},      {12, "PTR"},
    {13, "HINFO"},  {14, "MINFO"},  {15, "MX"},     {16, "TXT"},  {17, "RP"},       {18, "AFSDB"},
    {19, "X25"},    {20, "ISDN"},   {21, "RT"},     {22, "NSAP"}, {23, "NSAP_PTR"}, {24, "SIG"},
    {25, "KEY"},    {26, "PX"},     {27, "GPOS"},   {28, "AAAA"}, {29, "LOC"},      {30, "NXT"},
    {31, "EID"},    {32, "NIMLOC"}, {33, "SRV"},    {34, "ATMA"}, {251, "IXFR"},    {252, "AXFR"},
    {253, "MAILB"}, {254, "MAILA"}, {100, "UINFO"}, {101, "UID"}, {102, "GID"},     {35, "NAPTR"},
    {255, "ANY"},   {0, nullptr},
};

constexpr mnemonic_row class_mnemonics[CLASS_MNEMONIC_ROWS + 1] = {
    {1, "IN"}, {3, "CHAOS"}, {4, "HS"}, {255, "ANY"}, {0, nullptr},
};

namespace {

constexpr int NUMBER_TEXT_SIZE = 20;

} // namespace

const char *mnemonic_lookup(const mnemonic_row *table, int number) {
    for (const mnemonic_row *row = table; row->mnemonic != nullptr; ++row)
        if (row->number == number) return row->mnemonic;
    // Shared by both lookups: a miss of either overwrites the other's digits.
    char(&number_text)[NUMBER_TEXT_SIZE] = this_thread().formatter.number;
    std::snprintf(number_text, sizeof number_text, "%d", number);
    return number_text;
}

const char *type_name(int type) { return mnemonic_lookup(type_mnemonics, type); }

const char *class_name(int qclass) { return mnemonic_lookup(class_mnemonics, qclass); }

} // namespace dnsstub
