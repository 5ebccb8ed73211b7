#include "text_escape.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at p (RFC 3629) with its code point, or
// 0.
int utf8_sequence(const unsigned char *p, std::uint32_t &cp) {
    int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
    if (n == 0 || p[0] > 0xF4) return 0;
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    cp = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Characters that act on a terminal or a reader's line layout although they are
// well-formed: C1 controls (U+0085 ends a line, U+009B starts a control sequence),
// the line and paragraph separators and the bidirectional embeddings, overrides and
// isolates.
bool acts_on_layout(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Walks `text`: kept UTF-8 is copied, each other byte or code point goes to `escape`.
template <typename Escape>
std::string walk(const std::string &text, Escape escape) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text.c_str());
    while (*p != 0) {
        std::uint32_t cp = 0;
        const int n = *p >= 0x80 ? utf8_sequence(p, cp) : 0;
        if (n > 0 && !acts_on_layout(cp)) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(n));
        } else {
            escape(out, n > 0 ? cp : *p, n > 0);
        }
        p += n > 0 ? n : 1;
    }
    return out;
}

void append_format(std::string &out, const char *format, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    out += text;
}

} // namespace

std::string escaped(const std::string &text) {
    return walk(text, [](std::string &out, std::uint32_t c, bool code_point) {
        if (code_point)
            append_format(out, "\\u{%04x}", c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F)
            append_format(out, "\\x%02x", c);
        else
            out += static_cast<char>(c);
    });
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    out += walk(s, [](std::string &text, std::uint32_t c, bool code_point) {
        if (code_point || c < 0x20 || c >= 0x7F) {
            append_format(text, "\\u%04x", c);
        } else {
            if (c == '"' || c == '\\') text += '\\';
            text += static_cast<char>(c);
        }
    });
    return out + '"';
}
