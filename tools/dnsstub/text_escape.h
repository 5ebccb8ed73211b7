// Texts from names, hosts files and servers made safe to print: whatever they hold
// stays on its line and cannot reorder a line on a terminal.
#pragma once

#include <string>

// Control characters, backslashes and bytes that are not UTF-8 escaped (\n, \t, \\,
// \xNN), and so are the C1 controls, the line and paragraph separators and the
// bidirectional controls (U+0080-U+009F, U+2028, U+2029, U+202A-U+202E,
// U+2066-U+2069), as \u{XXXX}; other UTF-8 is kept.
std::string escaped(const std::string &text);

// A JSON string of any bytes: well-formed UTF-8 is kept but for the characters
// escaped() writes as \u{XXXX}, which become \uXXXX; every other byte from 0x80 up
// becomes \u00XX (read as Latin-1), so the output is valid JSON whatever a hosts file
// holds.
std::string json_string(const std::string &s);
