// Names around every bound of the text-to-wire direction: the 63-byte label, the
// 255-byte name, a long last label after full ones, escapes at the end, and the
// 1024-character names the search lets through. Each road that encodes a caller's name
// (the codec, the query builder, the host lookup) runs the same table, with its output
// in a heap block of exactly the size it is given, so a sanitizer build sees any write
// past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace name_bounds {

using bytes = std::vector<std::uint8_t>;

struct bound_case {
    const char *note;
    std::string text;
    bytes wire; // empty: refused
};

inline std::string run(int n, char c = 'x') { return std::string(static_cast<std::size_t>(n), c); }

// n decimal escapes of the letter x.
inline std::string escapes(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "\\120";
    return text;
}

// Labels of n bytes each, of 'a', 'b', 'c', ... in turn.
inline std::vector<std::string> labels_of(std::initializer_list<int> lengths) {
    std::vector<std::string> labels;
    char c = 'a';
    for (int n : lengths)
        labels.push_back(run(n, c++));
    return labels;
}

inline std::string text_of(const std::vector<std::string> &labels) {
    std::string text;
    for (const std::string &label : labels)
        text += (text.empty() ? "" : ".") + label;
    return text;
}

inline bytes wire_of(const std::vector<std::string> &labels) {
    bytes wire;
    for (const std::string &label : labels) {
        wire.push_back(static_cast<std::uint8_t>(label.size()));
        wire.insert(wire.end(), label.begin(), label.end());
    }
    wire.push_back(0);
    return wire;
}

// Four labels making a wire form of exactly 255 bytes, and the first three of them.
inline std::vector<std::string> full_name() { return labels_of({63, 63, 63, 61}); }
inline std::vector<std::string> three_full() { return labels_of({63, 63, 63}); }

inline std::vector<std::string> with(std::vector<std::string> labels, const std::string &last) {
    labels.push_back(last);
    return labels;
}

inline std::vector<bound_case> cases() {
    const auto full = full_name();
    const auto three = three_full();
    // The four labels that take the wire form to 255 bytes before its final zero, so
    // any label after them starts past the end: 63.63.63.62 and a fifth label.
    const std::string brim = text_of(labels_of({63, 63, 63, 62}));
    std::vector<std::string> ones(127, "a");
    return {
        {"63-byte label", run(63), wire_of({run(63)})},
        {"64-byte label", run(64), {}},
        {"64-byte label then a dot", run(64) + ".", {}},
        {"64-byte label after a full one", text_of(labels_of({63, 64})), {}},
        {"63-byte label of escapes", run(60) + "\\065\\066\\.", wire_of({run(60) + "AB."})},
        {"64th byte of a label an escape", run(63) + "\\065", {}},
        {"64th byte of a label an escaped dot", run(63) + "\\..a", {}},
        {"63-byte label then a lone backslash", run(63) + "\\", wire_of({run(63)})},
        {"255-byte name", text_of(full), wire_of(full)},
        {"255-byte name fully qualified", text_of(full) + ".", wire_of(full)},
        {"255-byte name, two final dots", text_of(full) + "..", wire_of(full)},
        {"255-byte name then a dot and a lone backslash", text_of(full) + ".\\", wire_of(full)},
        {"256-byte name", brim, {}},
        {"256-byte name fully qualified", brim + ".", {}},
        {"255 bytes before the zero, then one more label", brim + ".e", {}},
        {"255 bytes before the zero, then 63 bytes", brim + "." + run(63, 'e'), {}},
        {"255 bytes before the zero, then 756 bytes", brim + "." + run(756, 'e'), {}},
        {"255 bytes before the zero, then 757 bytes", brim + "." + run(757, 'e'), {}},
        {"full labels, then a 64-byte last label", text_of(with(three, run(64))), {}},
        {"full labels, then a 200-byte last label", text_of(with(three, run(200))), {}},
        {"255-byte name ending in an escape", text_of(with(three, run(60))) + "\\255",
         wire_of(with(three, run(60) + "\xff"))},
        {"256-byte name ending in an escape", text_of(with(three, run(61))) + "\\255", {}},
        {"255-byte name ending in an escaped dot", text_of(with(three, run(60))) + "\\.",
         wire_of(with(three, run(60) + "."))},
        {"255-byte name, then a cut escape", text_of(full) + "\\06", {}},
        {"255-byte name, then a dot and a cut escape", text_of(full) + ".\\1", {}},
        {"escape above 255 at the end", text_of(three) + ".\\256", {}},
        {"127 one-byte labels", text_of(ones), wire_of(ones)},
        {"128 one-byte labels", text_of(ones) + ".a", {}},
        {"1024 characters: 255 bytes, then 769", brim + "." + run(769, 'e'), {}},
        {"1024 characters: 255 bytes, then 768 and a dot", brim + "." + run(768, 'e') + ".", {}},
        {"1024 characters of one label", run(1024), {}},
        {"1024 characters of escapes", escapes(256), {}},
        {"1025 characters: 255 bytes, then 770", brim + "." + run(770, 'e'), {}},
        {"1025 characters ending in a dot", brim + "." + run(769, 'e') + ".", {}},
    };
}

// A copy of `text` in a heap block that ends at its NUL.
inline std::unique_ptr<char[]> exact_text(const std::string &text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// A heap block of exactly `size` bytes (one when size is 0), filled with a marker.
inline std::unique_ptr<std::uint8_t[]> exact_block(int size) {
    const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
    auto block = std::make_unique<std::uint8_t[]>(n);
    std::memset(block.get(), 0xEE, n);
    return block;
}

} // namespace name_bounds
