/*
 * Writes to one stream and remembers the first error: once failure is set, put_output and
 * flush_output return false without touching the stream, and finish_output reports that error.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string failure; // empty while every write went out
std::FILE *out = stdout;

bool note_failure() {
    if (failure.empty()) failure = errno != 0 ? std::strerror(errno) : "write error";
    return false;
}

} // namespace

void set_output_stream(std::FILE *stream) { out = stream; }

bool put_output(const std::string &text) {
    if (!failure.empty()) return false;
    // Cleared so that an old errno is not reported as the cause of this write.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return note_failure();
    return true;
}

bool flush_output() {
    if (!failure.empty()) return false;
    errno = 0;
    // The library's trace on standard output goes out in its place too.
    if (out != stdout) std::fflush(stdout);
    // ferror also catches an earlier error on this stream that no call here saw.
    if (std::fflush(out) != 0 || std::ferror(out)) return note_failure();
    return true;
}

bool finish_output() {
    if (flush_output()) return true;
    std::fprintf(stderr, "dnsstub: cannot write the output: %s\n", failure.c_str());
    return false;
}

bool output_failed() { return !failure.empty(); }
