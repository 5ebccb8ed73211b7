// Each thread's record: the layers' parts of a thread's storage put together above them
// all, the lookup scope that starts a lookup on it, and the test seams that reach it.
#pragma once

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "platform/platform.h"
#include "query/query.h"

#include <cstddef>

namespace dnsstub {

// What one thread's lookups keep between calls, so lookups on several threads share
// none of it. A result stays valid until the same thread's next lookup. Who owns each
// part, and who may touch it:
//
//   part      declared in        size       written by                read by
//   lookup    frame/frame.h      ~1.9 KB    the lookup scope (the     every step of the
//                                           configuration copy), the  lookup, through the
//                                           exchange, the report      context it is handed
//   aliases   query/query.h      1025 B     host_alias_find           the search, the host
//                                                                     lookup (the alias)
//   hosts     hosts/hosts.h      ~9.9 KB    the answer parser, the    the caller: the entry
//                                           hosts file reader, the    gethostbyname_nt
//                                           numeric entry             returns points into it
//
// The debug printers keep nothing here: they format into their callers' buffers. The
// record lives in the thread's block of OS_THREAD_BLOCK_SIZE (16 KB, platform/platform.h),
// which the platform makes on the thread's first lookup and frees at its exit; on 64-bit
// POSIX it takes about 12.8 KB of it (the sizes above are those of 64-bit POSIX).
struct thread_record {
    bool constructed = false;
    lookup_context lookup{};
    host_alias_buffer aliases{};
    host_entry_store hosts{};
};
static_assert(sizeof(thread_record) <= OS_THREAD_BLOCK_SIZE, "the record fits a thread block");
static_assert(alignof(thread_record) <= alignof(std::max_align_t));

// The record in a thread block met for the first time, or, when the platform could make
// no block, one spare record of the process (lookups refuse to start then).
thread_record &prepare_thread_record(void *block);

// The calling thread's record.
inline thread_record &this_thread() {
    void *block = os_thread_block();
    if (block != nullptr && static_cast<thread_record *>(block)->constructed)
        return *static_cast<thread_record *>(block);
    return prepare_thread_record(block);
}

// One lookup on this thread, from its start to its end. Each scope initialises the
// resolver when needed and copies the published configuration, so a configuration call
// made meanwhile affects only lookups that start after it, and nothing of a lookup left
// by a non-local jump reaches the next.
class lookup_scope {
  public:
    lookup_scope();
    lookup_scope(const lookup_scope &) = delete;
    lookup_scope &operator=(const lookup_scope &) = delete;
    // False when the resolver could not be initialised or the thread's storage made.
    bool started() const { return started_; }
    // The thread's record; only while started().
    thread_record &record() const { return *record_; }

  private:
    thread_record *record_ = nullptr;
    bool started_ = false;
};

// Test seam: the calling thread's context with the configuration copied afresh (the
// resolver initialised first when needed), as a lookup starting now would see it; the
// rest of the record is left as it was.
lookup_context &test_lookup_context();

// Test seam: the calling thread's record as it is.
thread_record &test_thread_record();

} // namespace dnsstub
