// Each thread's record, and the lookup scope that starts a lookup on it.
#include "lookup/thread_record.h"

#include <new>

namespace dnsstub {

namespace {

thread_record spare_record{};

} // namespace

thread_record &prepare_thread_record(void *block) {
    if (block == nullptr) return spare_record;
    auto *record = static_cast<thread_record *>(block);
    // The platform hands out a new block zeroed, so the flag reads false until the record is built
    // in place.
    if (!record->constructed) {
        record = ::new (block) thread_record{};
        record->constructed = true;
    }
    return *record;
}

lookup_scope::lookup_scope() {
    void *block = os_thread_block();
    // Leaves record_ null and started_ false, so record() must not be called and no report is
    // written.
    if (block == nullptr) return;
    record_ = &prepare_thread_record(block);
    started_ = copy_for_lookup(record_->lookup);
    lookup_report &report = record_->lookup.report;
    if (!started_) {
        // A failed start still leaves a complete report, with no servers and the end code -1.
        report_start(report, 0);
        report_cause(report, DNSSTUB_CAUSE_RESOLVER_FAILURE);
        report_end(report, -1);
        return;
    }
    // Counts servers in the configuration just copied, so it must follow copy_for_lookup.
    report_start(report, configured_servers(record_->lookup.config));
}

lookup_context &test_lookup_context() {
    lookup_context &cx = this_thread().lookup;
    copy_for_lookup(cx);
    return cx;
}

thread_record &test_thread_record() { return this_thread(); }

const lookup_report &this_thread_report() { return this_thread().lookup.report; }

} // namespace dnsstub
