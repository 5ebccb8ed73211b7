// Type and class mnemonics: the types from the one table of record types, the classes
// from a table of their own.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "wire/rr_types.h"

#include <cstdio>

namespace dnsstub {

constexpr mnemonic_row class_mnemonics[CLASS_MNEMONIC_ROWS + 1] = {
    {1, "IN"}, {3, "CHAOS"}, {4, "HS"}, {255, "ANY"}, {0, nullptr},
};

namespace {

const char *number_text(int number, char (&spare)[NUMBER_TEXT_SIZE]) {
    std::snprintf(spare, sizeof spare, "%d", number);
    return spare;
}

} // namespace

const char *mnemonic_lookup(const mnemonic_row *table, int number,
                            char (&spare)[NUMBER_TEXT_SIZE]) {
    for (const mnemonic_row *row = table; row->mnemonic != nullptr; ++row)
        if (row->number == number) return row->mnemonic;
    return number_text(number, spare);
}

const char *type_name(int type, char (&spare)[NUMBER_TEXT_SIZE]) {
    if (const rr_descriptor *row = rr_find(type)) return row->mnemonic;
    return number_text(type, spare);
}

const char *class_name(int qclass, char (&spare)[NUMBER_TEXT_SIZE]) {
    return mnemonic_lookup(class_mnemonics, qclass, spare);
}

} // namespace dnsstub
