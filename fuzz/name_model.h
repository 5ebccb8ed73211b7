// A plain reading of the text-to-wire rules, written for the fuzz targets to hold the
// codec against: labels collected as strings, limits judged on the finished name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

inline bool model_digit(char c) { return c >= '0' && c <= '9'; }

// The wire form of `text` (final zero included), or nothing when the codec must refuse it.
inline std::optional<std::vector<std::uint8_t>> model_text_to_wire(const std::string &text) {
    std::vector<std::string> labels;
    std::string label;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 == n) break; // a lone backslash at the end stands for nothing
            if (!model_digit(text[i + 1])) {
                label += text[i + 1];
                i += 2;
                continue;
            }
            if (i + 3 >= n) return std::nullopt; // the three digits cut by the end
            if (!model_digit(text[i + 2]) || !model_digit(text[i + 3])) return std::nullopt;
            const int value =
                (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            if (value > 255) return std::nullopt;
            label += static_cast<char>(value);
            i += 4;
            continue;
        }
        if (c == '.') {
            const bool last = i + 1 == n;
            if (!label.empty()) {
                labels.push_back(label);
                label.clear();
            } else if (!last) {
                return std::nullopt; // an empty label inside the name
            }
            if (last) break;
            ++i;
            continue;
        }
        label += c;
        ++i;
    }
    // What a final dot did not close ends at the end of the text.
    if (!label.empty()) labels.push_back(label);
    std::vector<std::uint8_t> wire;
    for (const std::string &l : labels) {
        if (l.size() > 63) return std::nullopt;
        wire.push_back(static_cast<std::uint8_t>(l.size()));
        wire.insert(wire.end(), l.begin(), l.end());
    }
    wire.push_back(0);
    if (wire.size() > 255) return std::nullopt;
    return wire;
}

} // namespace fuzz
