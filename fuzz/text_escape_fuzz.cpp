// The command's escaping of names, aliases and failure lines, on arbitrary bytes.
// Properties: the text form holds no control character, no byte that is not UTF-8 and
// none of the code points that act on a terminal's layout, and it reads back to the
// input exactly; the JSON form holds no control character either, nor those code
// points raw, and every \u escape it writes names one of them or a byte.
#include "fuzz_support.h"

#include "text_escape.h"

#include <cstdint>
#include <string>

namespace {

bool acts_on_layout(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the UTF-8 sequence at `s[i]`, advancing `i`; false for bytes that
// are not well-formed UTF-8.
bool next_code_point(const std::string &s, std::size_t &i, std::uint32_t &cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        ++i;
        return true;
    }
    const int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > s.size()) return false;
    cp = b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
    return true;
}

// Safe to print: UTF-8 throughout, no control character, nothing that moves a line.
void check_printable(const std::string &s, const char *form) {
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp;
        FUZZ_CHECK(next_code_point(s, i, cp), "%s: not UTF-8 at %zu", form, i);
        FUZZ_CHECK(cp >= 0x20 && cp != 0x7F && !acts_on_layout(cp), "%s: U+%04X raw", form,
                   static_cast<unsigned>(cp));
    }
}

std::uint32_t hex_value(const std::string &s, std::size_t from, std::size_t to) {
    std::uint32_t v = 0;
    for (std::size_t k = from; k < to; ++k) {
        const char c = s[k];
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "bad hex digit %c", c);
        v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

void append_utf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The text form read back: \n, \t, \\, \xNN and \u{XXXX}.
std::string unescape_text(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < s.size(), "a lone backslash at the end");
        const char kind = s[++i];
        if (kind == 'n' || kind == 't' || kind == '\\') {
            out += kind == 'n' ? '\n' : kind == 't' ? '\t' : '\\';
        } else if (kind == 'x') {
            FUZZ_CHECK(i + 2 < s.size(), "a short \\x escape");
            out += static_cast<char>(hex_value(s, i + 1, i + 3));
            i += 2;
        } else {
            FUZZ_CHECK(kind == 'u' && i + 6 < s.size() && s[i + 1] == '{' && s[i + 6] == '}',
                       "an unknown escape \\%c", kind);
            const std::uint32_t cp = hex_value(s, i + 2, i + 6);
            FUZZ_CHECK(acts_on_layout(cp), "U+%04X escaped", static_cast<unsigned>(cp));
            append_utf8(out, cp);
            i += 6;
        }
    }
    return out;
}

void check_json(const std::string &j) {
    FUZZ_CHECK(j.size() >= 2 && j.front() == '"' && j.back() == '"', "not a JSON string");
    const std::string body = j.substr(1, j.size() - 2);
    check_printable(body, "json");
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"') FUZZ_CHECK(false, "a raw quote at %zu", i);
        if (body[i] != '\\') continue;
        FUZZ_CHECK(i + 1 < body.size(), "a lone backslash at the end");
        const char kind = body[++i];
        if (kind == '"' || kind == '\\') continue;
        FUZZ_CHECK(kind == 'u' && i + 4 < body.size(), "an unknown escape \\%c", kind);
        const std::uint32_t cp = hex_value(body, i + 1, i + 5);
        FUZZ_CHECK(cp < 0x100 || acts_on_layout(cp), "U+%04X escaped", static_cast<unsigned>(cp));
        i += 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::tail_text text(data, size);
    const std::string input = text.c_str();
    const std::string shown = escaped(input);
    check_printable(shown, "text");
    FUZZ_CHECK(unescape_text(shown) == input, "the text form does not read back");
    check_json(json_string(input));
    return 0;
}
