// Runs a printer against a temporary stream and returns exactly the bytes it wrote.
#pragma once

#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace debug_testing {

// A named temporary file rather than tmpfile(): the Microsoft runtime's tmpfile makes its
// files in the drive's root and fails now and then when test programs run side by side.
template <typename Print>
std::string capture(Print print) {
    std::FILE *stream = std::fopen(testing_support::temp_file("").c_str(), "w+b");
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot open a temporary file";
        return {};
    }
    print(stream);
    std::string text;
    std::rewind(stream);
    for (int c; (c = std::fgetc(stream)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(stream);
    return text;
}

using bytes = std::vector<std::uint8_t>;

inline bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes repeated(std::uint8_t value, std::size_t count) { return bytes(count, value); }

// A copy of the first `length` bytes in an allocation of exactly that size, so that the
// address sanitizer catches any read past the message.
class exact_buffer {
  public:
    exact_buffer(const bytes &source, std::size_t length)
        : data_(new std::uint8_t[length == 0 ? 1 : length]), length_(length) {
        for (std::size_t i = 0; i < length; ++i)
            data_[i] = source[i];
    }
    ~exact_buffer() { delete[] data_; }
    exact_buffer(const exact_buffer &) = delete;
    exact_buffer &operator=(const exact_buffer &) = delete;
    const std::uint8_t *data() const { return data_; }
    int length() const { return static_cast<int>(length_); }

  private:
    std::uint8_t *data_;
    std::size_t length_;
};

} // namespace debug_testing
