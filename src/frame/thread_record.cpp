// Each thread's record, and the lookup scope that fills its copy of the configuration.
#include "frame/frame.h"

#include <atomic>
#include <new>

namespace dnsstub {

namespace {

thread_record spare_record{};

// Initialises the resolver when needed and copies its configuration; false when the
// initialisation fails. No lock is waited for: when another thread holds it (configuring,
// or dead while it did), the lookup initialises a copy of its own.
bool copy_for_lookup(lookup_context &cx) {
    // Only this function writes the copy: while nothing was published since, the thread's
    // last copy is the configuration still.
    if (cx.config_stamp != 0 && cx.config_stamp == settings_generation_now() + 1) return true;
    // A jump out of a signal handler half-way through the copy leaves it unnamed.
    cx.config_stamp = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::uint32_t generation;
    cx.config = settings_snapshot(generation);
    if (cx.config.options & RESOPT_INIT) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        cx.config_stamp = generation + 1;
        return true;
    }
    config_trace later;
    bool ready;
    if (os_config_trylock()) {
        cx.config = settings_snapshot();
        ready = (cx.config.options & RESOPT_INIT) != 0;
        if (!ready && res_init_apply(cx.config, later, true) == 0) {
            settings_publish(cx.config);
            ready = true;
        }
        os_config_unlock();
    } else {
        ready = res_init_apply(cx.config, later, false) == 0;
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
    started_ = copy_for_lookup(record_->lookup);
    lookup_report &report = record_->lookup.report;
    if (!started_) {
        report_start(report, 0);
        report_cause(report, DNSSTUB_CAUSE_RESOLVER_FAILURE);
        report_end(report, -1);
        return;
    }
    report_start(report, record_->lookup.config.server_count - 1);
}

lookup_context &test_lookup_context() {
    lookup_context &cx = this_thread().lookup;
    copy_for_lookup(cx);
    return cx;
}

} // namespace dnsstub
