// The replies of bench_messages.h. Knot sends replies of this shape: the question once,
// every later name a pointer into it or a label sequence ending in one.
#include "bench_messages.h"

#include "support/message_builder.h"

#include <algorithm>
#include <array>

using namespace message_builder;

namespace {

constexpr int MESSAGE_SIZE = 1024;
constexpr int MAX_RECORDS = 34;
constexpr std::uint32_t TTL_HOUR = 3600;
constexpr int BENCH_AT = 18;    // "bench.test" inside the question "alpha.bench.test"
constexpr int RECORD_HEAD = 12; // an owner pointer and the fixed fields: the data follows

std::array<std::array<std::uint8_t, MESSAGE_SIZE>, MAX_RECORDS + 1> a_images{};
std::array<std::uint8_t, MESSAGE_SIZE> cname_image{};
int compressed_name_at = 0;

bench_message kept(const char *label, const bytes &message, std::uint8_t *image) {
    std::copy(message.begin(), message.end(), image);
    return {label, image, static_cast<int>(message.size())};
}

} // namespace

bench_message a_reply(int records) {
    if (records < 1) records = 1;
    if (records > MAX_RECORDS) records = MAX_RECORDS;
    std::vector<bytes> answers;
    for (int i = 0; i < records; ++i)
        answers.push_back(record(pointer(QUESTION_AT), TYPE_A,
                                 {10, 0, 0, static_cast<std::uint8_t>(i + 1)}, CLASS_IN, TTL_HOUR));
    return kept("A", reply("www.bench.test", answers, TYPE_A, FLAGS_AUTHORITY),
                a_images[static_cast<std::size_t>(records)].data());
}

bench_message cname_reply() {
    const bytes head = cat({header(1, 3, FLAGS_AUTHORITY), question("alpha.bench.test")});
    // alpha CNAME beta, beta CNAME gamma, gamma A: each owner a pointer to the name
    // before it, each target a label and a pointer to "bench.test".
    const bytes alpha_beta = record(pointer(QUESTION_AT), TYPE_CNAME,
                                    cat({labels("beta"), pointer(BENCH_AT)}), CLASS_IN, TTL_HOUR);
    const int beta_at = static_cast<int>(head.size()) + RECORD_HEAD;
    const bytes beta_gamma = record(pointer(beta_at), TYPE_CNAME,
                                    cat({labels("gamma"), pointer(BENCH_AT)}), CLASS_IN, TTL_HOUR);
    compressed_name_at = static_cast<int>(head.size() + alpha_beta.size()) + RECORD_HEAD;
    const bytes gamma_a =
        record(pointer(compressed_name_at), TYPE_A, {192, 0, 2, 3}, CLASS_IN, TTL_HOUR);
    return kept("CNAME chain", cat({head, alpha_beta, beta_gamma, gamma_a}), cname_image.data());
}

int cname_reply_compressed_name_offset() {
    cname_reply();
    return compressed_name_at;
}
