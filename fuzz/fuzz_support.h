// Helpers every fuzz target shares: a check that aborts with a message (libFuzzer and
// the replay driver both report an abort), inputs placed at the very end of a heap
// block so that ASan flags a read one byte past them, and a quiet process set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond);          \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// `size` bytes copied into a heap block of exactly that size: nothing lies after them.
// A null `data` gives a zeroed block, for output buffers.
class tail_buffer {
  public:
    tail_buffer(const void *data, std::size_t size)
        : size_(size), bytes_(new std::uint8_t[size == 0 ? 1 : size]) {
        if (size == 0) return;
        if (data != nullptr)
            std::memcpy(bytes_, data, size);
        else
            std::memset(bytes_, 0, size);
    }
    ~tail_buffer() { delete[] bytes_; }
    tail_buffer(const tail_buffer &) = delete;
    tail_buffer &operator=(const tail_buffer &) = delete;
    std::uint8_t *data() { return bytes_; }
    std::uint8_t *end() { return bytes_ + size_; }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    std::uint8_t *bytes_;
};

// The input as NUL-terminated text ending its heap block; an embedded NUL cuts it.
class tail_text {
  public:
    tail_text(const std::uint8_t *data, std::size_t size);
    ~tail_text() { delete[] text_; }
    tail_text(const tail_text &) = delete;
    tail_text &operator=(const tail_text &) = delete;
    char *c_str() { return text_; }

  private:
    char *text_;
};

inline tail_text::tail_text(const std::uint8_t *data, std::size_t size) {
    std::size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    text_ = new char[n + 1];
    if (n != 0) std::memcpy(text_, data, n);
    text_[n] = '\0';
}

// The oracles' own ASCII case fold, independent of the library's.
inline char ascii_fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when a and b are equal but for ASCII letter case.
inline bool same_name(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_fold(*a) != ascii_fold(*b)) return false;
    return *a == *b;
}

// Sends trace output to /dev/null and event-log reports to a sink that drops them, so a
// run neither floods the terminal nor the system log.
void quiet_process();

} // namespace fuzz
