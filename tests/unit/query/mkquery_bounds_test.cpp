// The bound table through res_mkquery: the query goes into a heap block of exactly the
// buffer length, the length a name's query needs (one byte stays free after the name),
// one byte less, and res_query's 1024 bytes.
#include "unit/wire/name_bounds_cases.h"

#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

using namespace dnsstub;

namespace {

using name_bounds::bound_case;
using name_bounds::bytes;
using name_bounds::exact_block;
using name_bounds::exact_text;

constexpr int FIXED_SIZE = 12 + 4; // header, type and class
constexpr int TYPE_A = 1;
constexpr int CLASS_IN = 1;

class QueryBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        ASSERT_EQ(res_init(), 0);
    }
    void TearDown() override { testing_support::reset_library_state(); }
};

int mkquery(const bound_case &c, int buffer_length, bytes *question = nullptr) {
    auto text = exact_text(c.text);
    auto block = exact_block(buffer_length);
    const int r = res_mkquery(test_lookup_context().config.options, test_lookup_context().random, 0,
                              text.get(), CLASS_IN, TYPE_A, block.get(), buffer_length);
    if (question != nullptr && r > 12) question->assign(block.get() + 12, block.get() + r);
    return r;
}

TEST_F(QueryBounds, Table) {
    for (const bound_case &c : name_bounds::cases()) {
        SCOPED_TRACE(c.note);
        if (c.wire.empty()) {
            EXPECT_EQ(mkquery(c, QUERY_BUFFER_SIZE), -1);
            continue;
        }
        const int length = static_cast<int>(c.wire.size());
        bytes want = c.wire;
        want.insert(want.end(), {0, TYPE_A, 0, CLASS_IN});
        for (int buffer_length : {FIXED_SIZE + length + 1, QUERY_BUFFER_SIZE}) {
            SCOPED_TRACE("buffer " + std::to_string(buffer_length));
            bytes question;
            EXPECT_EQ(mkquery(c, buffer_length, &question), FIXED_SIZE + length);
            EXPECT_EQ(question, want);
        }
        EXPECT_EQ(mkquery(c, FIXED_SIZE + length), -1);
    }
}

} // namespace
