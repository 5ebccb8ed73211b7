// Each thread's record, and the lookup scope that fills its copy of the configuration.
#include "frame/frame.h"

#include <cstring>
#include <new>

namespace dnsstub {

namespace {

thread_record spare_record{};

// Everything a lookup reads of the configuration; ndots is only shown by res_setoptions.
void copy_settings(resolver_record &to) {
    const resolver_record &from = resolver_settings;
    to.retransmit_seconds = from.retransmit_seconds;
    to.retry_count = from.retry_count;
    to.options = from.options;
    to.server_count = from.server_count;
    std::memcpy(to.servers, from.servers, sizeof to.servers);
}

// Initialises the resolver when needed and copies its configuration under the lock; false
// when the initialisation fails.
bool copy_for_lookup(lookup_context &cx) {
    config_trace later;
    bool ready;
    {
        os_config_guard locked;
        ready = (resolver_settings.options & RESOPT_INIT) != 0 || res_init_nolock(later) == 0;
        if (ready) copy_settings(cx.config);
    }
    later.write();
    return ready;
}

} // namespace

thread_record &prepare_thread_record(void *block) {
    if (block == nullptr) return spare_record;
    auto *record = static_cast<thread_record *>(block);
    if (!record->constructed) {
        record = ::new (block) thread_record{};
        record->constructed = true;
    }
    return *record;
}

lookup_scope::lookup_scope() {
    void *block = os_thread_block();
    if (block == nullptr) return;
    record_ = &prepare_thread_record(block);
    if (record_->in_lookup) {
        started_ = true;
        return;
    }
    started_ = copy_for_lookup(record_->lookup);
    lookup_report &report = record_->lookup.report;
    if (!started_) {
        report_start(report, 0);
        report_cause(report, DNSSTUB_CAUSE_RESOLVER_FAILURE);
        report_end(report, -1);
        return;
    }
    record_->in_lookup = true;
    outermost_ = true;
    report_start(report, record_->lookup.config.server_count - 1);
}

lookup_scope::~lookup_scope() {
    if (outermost_) record_->in_lookup = false;
}

lookup_context &test_lookup_context() {
    lookup_context &cx = this_thread().lookup;
    copy_for_lookup(cx);
    return cx;
}

} // namespace dnsstub
