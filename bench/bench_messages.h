// Hand-built DNS replies and names for the micro benchmarks, each a fixed byte image.
#pragma once

#include <cstdint>

struct bench_message {
    const char *label;
    const std::uint8_t *bytes;
    int length;
};

// The reply to "www.bench.test A" with `records` address records (1 to 34), each owner a
// pointer to the question name. The bytes stay valid until the next call with the same
// count.
bench_message a_reply(int records);

// The reply to "alpha.bench.test A": alpha CNAME beta, beta CNAME gamma, gamma A.
bench_message cname_reply();

// Offset inside cname_reply() of a compressed name: "gamma" then a pointer to
// "bench.test" in the question.
int cname_reply_compressed_name_offset();
