// The replies of bench_messages.h. Knot sends replies of this shape: the question once,
// every later name a pointer into it or a label sequence ending in one.
#include "bench_messages.h"

#include <array>
#include <cstring>

namespace {

constexpr int MESSAGE_SIZE = 1024;
constexpr int MAX_RECORDS = 34;

struct writer {
    std::uint8_t *buf;
    int at = 0;
    void bytes(std::initializer_list<std::uint8_t> list) {
        for (std::uint8_t b : list)
            buf[at++] = b;
    }
    void u16(int v) { bytes({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); }
};

// ID 0x1234; QR, AA, RD, RA; NOERROR; one question, `answers` answers, no others.
void header(writer &w, int answers) {
    w.u16(0x1234);
    w.bytes({0x85, 0x80});
    w.u16(1);
    w.u16(answers);
    w.u16(0);
    w.u16(0);
}

// Type, class IN, TTL 3600, the data length.
void record_fixed(writer &w, int type, int rdlength) {
    w.u16(type);
    w.u16(1);
    w.bytes({0x00, 0x00, 0x0E, 0x10});
    w.u16(rdlength);
}

std::array<std::array<std::uint8_t, MESSAGE_SIZE>, MAX_RECORDS + 1> a_images{};
std::array<std::uint8_t, MESSAGE_SIZE> cname_image{};
int compressed_name_at = 0;

} // namespace

bench_message a_reply(int records) {
    if (records < 1) records = 1;
    if (records > MAX_RECORDS) records = MAX_RECORDS;
    writer w{a_images[static_cast<std::size_t>(records)].data()};
    header(w, records);
    // Offset 12: www.bench.test, type A, class IN.
    w.bytes({3, 'w', 'w', 'w', 5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 't', 0});
    w.u16(1);
    w.u16(1);
    for (int i = 0; i < records; ++i) {
        w.bytes({0xC0, 12}); // owner: pointer to the question name
        record_fixed(w, 1, 4);
        w.bytes({10, 0, 0, static_cast<std::uint8_t>(i + 1)});
    }
    return {"A", w.buf, w.at};
}

bench_message cname_reply() {
    writer w{cname_image.data()};
    header(w, 3);
    // Offset 12: alpha (12) .bench (18) .test (24), type A, class IN.
    w.bytes({5, 'a', 'l', 'p', 'h', 'a', 5, 'b', 'e', 'n', 'c', 'h', 4, 't', 'e', 's', 't', 0});
    w.u16(1);
    w.u16(1);
    // alpha CNAME beta: owner pointer to 12, data "beta" + pointer to "bench.test" (18).
    w.bytes({0xC0, 12});
    record_fixed(w, 5, 7);
    const int beta_at = w.at;
    w.bytes({4, 'b', 'e', 't', 'a', 0xC0, 18});
    // beta CNAME gamma: owner pointer to beta's name, data "gamma" + pointer to 18.
    w.bytes({0xC0, static_cast<std::uint8_t>(beta_at)});
    record_fixed(w, 5, 8);
    compressed_name_at = w.at;
    w.bytes({5, 'g', 'a', 'm', 'm', 'a', 0xC0, 18});
    // gamma A 192.0.2.3: owner pointer to gamma's name.
    w.bytes({0xC0, static_cast<std::uint8_t>(compressed_name_at)});
    record_fixed(w, 1, 4);
    w.bytes({192, 0, 2, 3});
    return {"CNAME chain", w.buf, w.at};
}

int cname_reply_compressed_name_offset() {
    cname_reply();
    return compressed_name_at;
}
