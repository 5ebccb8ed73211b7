// The bound table through the codec: name_text_to_wire and name_compress write into heap
// blocks of exactly their output size, at the size a name needs, one byte less, and the
// sizes their callers pass.
#include "unit/wire/name_bounds_cases.h"

#include "platform/platform.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

using namespace dnsstub;

namespace {

using name_bounds::bound_case;
using name_bounds::bytes;
using name_bounds::exact_block;
using name_bounds::exact_text;

constexpr int FAIL = -1;
// What res_mkquery leaves for the name in its 1024-byte buffer.
constexpr int QUERY_NAME_ROOM = 1024 - 16;

bytes first(const std::uint8_t *p, int n) { return bytes(p, p + n); }

void expect_refused(int result) {
    EXPECT_EQ(result, FAIL);
    EXPECT_EQ(os_get_error(), WSAEMSGSIZE);
}

int text_to_wire(const bound_case &c, int outsize, bytes *out = nullptr) {
    auto text = exact_text(c.text);
    auto block = exact_block(outsize);
    os_set_error(0);
    const int r = name_text_to_wire(text.get(), block.get(), outsize);
    if (out != nullptr && r > 0) *out = first(block.get(), r);
    return r;
}

int compress(const bound_case &c, int dstsize, bytes *out = nullptr) {
    auto text = exact_text(c.text);
    auto block = exact_block(dstsize);
    os_set_error(0);
    const int r = name_compress(text.get(), block.get(), dstsize);
    if (out != nullptr && r > 0) *out = first(block.get(), r);
    return r;
}

TEST(NameBounds, TextToWire) {
    for (const bound_case &c : name_bounds::cases()) {
        SCOPED_TRACE(c.note);
        bytes got;
        if (c.wire.empty()) {
            expect_refused(text_to_wire(c, NAME_WIRE_MAX));
            continue;
        }
        const int length = static_cast<int>(c.wire.size());
        for (int outsize : {NAME_WIRE_MAX, length}) {
            SCOPED_TRACE("outsize " + std::to_string(outsize));
            EXPECT_EQ(text_to_wire(c, outsize, &got), length);
            EXPECT_EQ(got, c.wire);
        }
        expect_refused(text_to_wire(c, length - 1));
    }
}

TEST(NameBounds, TextToWireEveryOutputSize) {
    // Below the size a name needs, every size fails inside its own block.
    for (const bound_case &c : name_bounds::cases()) {
        SCOPED_TRACE(c.note);
        const int needed = c.wire.empty() ? NAME_WIRE_MAX + 1 : static_cast<int>(c.wire.size());
        for (int outsize = 1; outsize < needed; ++outsize)
            ASSERT_EQ(text_to_wire(c, outsize), FAIL) << "outsize " << outsize;
    }
}

TEST(NameBounds, Compress) {
    for (const bound_case &c : name_bounds::cases()) {
        SCOPED_TRACE(c.note);
        bytes got;
        if (c.wire.empty()) {
            for (int dstsize : {NAME_WIRE_MAX + 1, QUERY_NAME_ROOM})
                expect_refused(compress(c, dstsize));
            continue;
        }
        const int length = static_cast<int>(c.wire.size());
        for (int dstsize : {length + 1, NAME_WIRE_MAX + 1, QUERY_NAME_ROOM}) {
            SCOPED_TRACE("dstsize " + std::to_string(dstsize));
            EXPECT_EQ(compress(c, dstsize, &got), length);
            EXPECT_EQ(got, c.wire);
        }
        // The byte after the name must stay free.
        expect_refused(compress(c, length));
    }
}

} // namespace
