// A fixture for the exchange's network tests: builds the query for a name's A record,
// hands it to dnsstub::res_send, and keeps the code and the time the call took.
#pragma once

#include "frame/frame.h"
#include "lookup/thread_record.h"
#include "query/query.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testing_net {

class exchange_fixture : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::reset_library_state(); }
    void TearDown() override { testing_support::reset_library_state(); }

    // dnsstub::res_send's result, or -2 when the query cannot be built.
    int exchange(const char *name = "www.example.com",
                 int answer_size = dnsstub::QUERY_BUFFER_SIZE) {
        query_length = dnsstub::res_mkquery(dnsstub::test_lookup_context().config.options,
                                            dnsstub::test_lookup_context().random, 0, name, 1, 1,
                                            query, sizeof query);
        if (query_length <= 0) return -2;
        auto start = std::chrono::steady_clock::now();
        int n = dnsstub::res_send(dnsstub::test_lookup_context(), query, query_length, answer,
                                  answer_size);
        code = dnsstub::os_get_error();
        elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
        return n;
    }

    // exchange() with the trace on; its standard output and error are kept in trace and
    // errors.
    int traced_exchange(const char *name = "www.example.com") {
        dnsstub::test_change_settings(
            [&](dnsstub::resolver_record &rs) { rs.options |= dnsstub::RESOPT_DEBUG; });
        testing_support::stream_capture out(1);
        testing_support::stream_capture err(2);
        int n = exchange(name);
        trace = out.text();
        errors = err.text();
        return n;
    }

    std::uint8_t query[dnsstub::QUERY_BUFFER_SIZE] = {};
    int query_length = 0;
    // Room past answer_size, so a test can see that nothing is stored there.
    std::uint8_t answer[dnsstub::QUERY_BUFFER_SIZE + 16] = {};
    int code = 0;
    long long elapsed_ms = 0;
    std::string trace;
    std::string errors;
};

} // namespace testing_net
